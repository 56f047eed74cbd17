// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// The 2D render library: the board's 2D engine behind one render object per process.
#pragma once

#include <stddef.h>
#include <stdint.h>

// One image as the engine addresses it: through base when it is set, otherwise through the
// memory behind fd at offset. Rows are width pixels, each row padded to 4 bytes.
struct _qmx_img {
    uint32_t width;  /* pixels */
    uint32_t height; /* pixels */
    uint32_t format; /* platform pixel-format code */
    uint32_t base;   /* address of the first pixel in this process, 0 when not mapped */
    uint32_t offset; /* bytes into the memory behind fd */
    int32_t fd;
    uint32_t memory_type; /* 1 display memory, 2 contiguous, 4/8/16 other kinds, 0 plain */
};

static_assert(sizeof(_qmx_img) == 28, "_qmx_img is 28 bytes");
static_assert(offsetof(_qmx_img, width) == 0, "width at 0");
static_assert(offsetof(_qmx_img, height) == 4, "height at 4");
static_assert(offsetof(_qmx_img, format) == 8, "format at 8");
static_assert(offsetof(_qmx_img, base) == 12, "base at 12");
static_assert(offsetof(_qmx_img, offset) == 16, "offset at 16");
static_assert(offsetof(_qmx_img, fd) == 20, "fd at 20");
static_assert(offsetof(_qmx_img, memory_type) == 24, "memory_type at 24");

// Origin and size, in pixels.
struct _qmx_rect {
    int32_t x;
    int32_t y;
    int32_t w;
    int32_t h;
};

static_assert(sizeof(_qmx_rect) == 16, "_qmx_rect is 16 bytes");
static_assert(offsetof(_qmx_rect, x) == 0, "x at 0");
static_assert(offsetof(_qmx_rect, y) == 4, "y at 4");
static_assert(offsetof(_qmx_rect, w) == 8, "w at 8");
static_assert(offsetof(_qmx_rect, h) == 12, "h at 12");

class Qmx2DRender {
public:
    // Bits of the render flags. The flips apply to the source as it is read, before the
    // clockwise rotation: 0x03 turns by 180 degrees, 0x07 by 270.
    static constexpr uint8_t kFlipH = 0x01;
    static constexpr uint8_t kFlipV = 0x02;
    static constexpr uint8_t kRot90 = 0x04;
    static constexpr uint8_t kDither = 0x08;

    // Prepares the engine for this process; made once after the display memory is first mapped.
    static int Init2DRender();
    // The process's render object, or null when the engine is not available.
    static Qmx2DRender* Get2DRender();

    // Plane alpha (255 copies, less blends over the destination) and flags for later renders.
    int SetFlags(uint8_t alpha, uint8_t flags);
    // Renders src_rect of src, flipped, rotated and scaled, into dst_rect of dst. Returns 0, or
    // a negative errno value when the records are refused or the memory cannot be reached.
    int Render(const _qmx_img* src, const _qmx_rect* src_rect, const _qmx_img* dst, const _qmx_rect* dst_rect);

    Qmx2DRender(const Qmx2DRender&) = delete;
    Qmx2DRender& operator=(const Qmx2DRender&) = delete;

private:
    Qmx2DRender() = default;

    uint8_t alpha_ = 255;
    uint8_t flags_ = 0;
};
