// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// The simulated framebuffer driver ("/dev/graphics/fb0" and "/dev/fb0"), as tests configure
// and read it.
//
// A panel of fixed mode that was on before any program: its memory holds the image the boot
// left there. FBIOPUT_VSCREENINFO accepts only the panel's resolution and depth, always reports
// the virtual height its memory holds, whatever was asked, and records what was asked;
// FBIOPAN_DISPLAY checks the offset and shows that part of the memory;
// FBIO_WAITFORVSYNC returns at once or, with a refresh set, at the next vertical blank. A node
// may exist and refuse to open. Settings: "fb.KEY=VALUE" with the keys of FramebufferConfig
// (fb.xres, fb.yres_virtual, fb.pixclock, fb.smem_len, fb.graphics_node_error, ...) and
// fb.format=rgb565|rgb888|xrgb8888|xbgr8888 for depth and colour layout.
#pragma once

#include <linux/fb.h>
#include <stdint.h>

#include <optional>
#include <string>

namespace simk {

struct FramebufferConfig {
    uint32_t xres = 320;         /* px */
    uint32_t yres = 480;         /* px */
    uint32_t yres_virtual = 960; /* px, the virtual height the driver grants */
    uint32_t bits_per_pixel = 16;
    fb_bitfield red = {11, 5, 0};
    fb_bitfield green = {5, 6, 0};
    fb_bitfield blue = {0, 5, 0};
    fb_bitfield transp = {0, 0, 0};
    uint32_t pixclock = 9216000; /* reported as is; 60 frames a second of 320 x 480 read as Hz */
    uint32_t left_margin = 0;
    uint32_t right_margin = 0;
    uint32_t upper_margin = 0;
    uint32_t lower_margin = 0;
    int32_t width_mm = 52; /* physical size; 0 or less: the driver does not know */
    int32_t height_mm = 78;
    std::optional<uint32_t> line_length; /* bytes; default xres x bytes per pixel */
    std::optional<uint32_t> smem_len;    /* bytes; default line_length x yres_virtual */
    uint32_t refresh_hz = 0;             /* vertical sync pace; 0: immediate */
    bool graphics_node = true;           /* "/dev/graphics/fb0" exists */
    bool legacy_node = true;             /* "/dev/fb0" exists */
    int graphics_node_error = 0;         /* errno an open of the existing node fails with (EACCES) */
    int legacy_node_error = 0;
};

struct FramebufferReading {
    uint32_t xoffset = 0;            /* px, of the screen shown */
    uint32_t yoffset = 0;            /* px */
    uint32_t activate = 0;           /* of the last accepted pan or set */
    uint32_t yres_virtual = 0;       /* px, as the driver reports it now */
    uint32_t asked_yres_virtual = 0; /* px, by the last FBIOPUT_VSCREENINFO, granted or not */
    int puts = 0;                    /* accepted FBIOPUT_VSCREENINFO */
    int pans = 0;                    /* accepted FBIOPAN_DISPLAY */
    int vsync_waits = 0;             /* FBIO_WAITFORVSYNC */
};

// The bytes the display memory holds at start-up: the boot's image, never zeros.
uint8_t framebuffer_boot_byte(size_t offset);

// Replaces the display by a new one of this configuration, with new memory.
void configure_framebuffer(const FramebufferConfig& config);
FramebufferConfig framebuffer_config();
FramebufferReading framebuffer_reading();
// Writes the screen shown now as an 8-bit RGB PNG file; 0 or a negative errno value.
int framebuffer_write_png(const std::string& path);

} // namespace simk
