// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// The demo's client process: takes in buffers sent by the compositor and draws a picture.
#pragma once

#include <hardware/gralloc.h>

#include <stdint.h>

namespace tavrin_graphics {

// What the compositor sends after each handle: the buffer's size and row pitch in pixels.
struct Geometry {
    int32_t width;  /* px */
    int32_t height; /* px */
    int32_t stride; /* px */
};

// Draws the demo's picture into an RGB 565 image: a house under a sun, in a white frame.
void draw_picture(uint16_t* pixels, int width, int height, int stride);

// The client's side, run in a forked process: for each handle and geometry received on the
// socket it registers the buffer, locks it for writing, draws, unlocks, unregisters and
// answers one byte. Returns once the compositor closes the socket: 0, or 1 on a failure
// (reported on standard error).
int run_client(gralloc_module_t* mapper, int socket);

} // namespace tavrin_graphics
