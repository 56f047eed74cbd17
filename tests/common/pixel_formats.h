// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// The platform's pixel formats as the tests and fuzz targets lay images out in memory.
#pragma once

#include <hardware/graphics.h>

#include <stdint.h>

namespace tavrin_test {

struct PixelFormat {
    int code;
    uint32_t bytes_per_pixel; /* 0 for the semi-planar formats: 8-bit luma, then chroma */
};

constexpr PixelFormat kPixelFormats[] = {
    {HAL_PIXEL_FORMAT_RGBA_8888, 4}, {HAL_PIXEL_FORMAT_RGBX_8888, 4},    {HAL_PIXEL_FORMAT_RGB_888, 3},
    {HAL_PIXEL_FORMAT_RGB_565, 2},   {HAL_PIXEL_FORMAT_BGRA_8888, 4},    {HAL_PIXEL_FORMAT_RGBA_5551, 2},
    {HAL_PIXEL_FORMAT_RGBA_4444, 2}, {HAL_PIXEL_FORMAT_YCbCr_422_SP, 0}, {HAL_PIXEL_FORMAT_YCbCr_420_SP, 0},
};

constexpr const PixelFormat* find_pixel_format(int code)
{
    for (const PixelFormat& f : kPixelFormats)
        if (f.code == code)
            return &f;
    return nullptr;
}

// Bytes a pixel of a packed format takes; 0 for the semi-planar ones and unknown codes.
constexpr uint32_t bytes_per_pixel(int code)
{
    const PixelFormat* f = find_pixel_format(code);
    return f ? f->bytes_per_pixel : 0;
}

// Bytes of a row of w pixels: packed rows padded to 4 bytes; semi-planar luma rows of an even
// pitch. 0 for an unknown code.
constexpr uint64_t row_pitch(int code, uint32_t w)
{
    const PixelFormat* f = find_pixel_format(code);
    if (!f)
        return 0;
    if (f->bytes_per_pixel == 0)
        return (uint64_t{w} + 1) & ~uint64_t{1};
    return (uint64_t{w} * f->bytes_per_pixel + 3) & ~uint64_t{3};
}

// Bytes of a w x h image: its rows, and for a semi-planar format one chroma row for every two
// luma rows, rounded up. 0 for an unknown code.
constexpr uint64_t image_bytes(int code, uint32_t w, uint32_t h)
{
    const uint64_t pitch = row_pitch(code, w);
    return bytes_per_pixel(code) ? pitch * h : pitch * h + pitch * ((uint64_t{h} + 1) / 2);
}

} // namespace tavrin_test
