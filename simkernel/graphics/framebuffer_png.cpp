// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// Snapshot of the simulated display: the screen shown now, written as an 8-bit RGB PNG.
#include "framebuffer_state.h"
#include "kernel.h"

#include <errno.h>
#include <png.h>
#include <stdio.h>
#include <sys/mman.h>

#include <mutex>
#include <vector>

namespace simk {

namespace {

// One colour channel of a packed pixel, scaled to 8 bits.
uint8_t channel(uint32_t pixel, const fb_bitfield& field)
{
    // Absent channels read as 0, and the early return also keeps max from being 0 in the division
    // below.
    if (field.length == 0)
        return 0;
    // Shifting a 32-bit value by 32 is undefined, so a full-width field gets its mask separately.
    uint32_t max = field.length >= 32 ? ~0u : (1u << field.length) - 1;
    uint32_t value = (pixel >> field.offset) & max;
    // Adding max / 2 rounds to nearest: a 5-bit 16 gives (4080 + 15) / 31 = 132, and 31 gives 255.
    return static_cast<uint8_t>((value * 255u + max / 2) / max);
}

// Pixel rows (RGB, 3 bytes each) of the screen at yoffset.
std::vector<uint8_t> convert(const uint8_t* memory, const fb_var_screeninfo& var, const fb_fix_screeninfo& fix)
{
    const uint32_t bytes = var.bits_per_pixel / 8;
    std::vector<uint8_t> rgb(static_cast<size_t>(var.xres) * var.yres * 3);
    uint8_t* out = rgb.data();
    for (uint32_t y = 0; y < var.yres; y++) {
        // Rows lie line_length bytes apart, which may be more than xres * bytes, so padding is
        // skipped.
        const uint8_t* row = memory + static_cast<size_t>(var.yoffset + y) * fix.line_length;
        for (uint32_t x = 0; x < var.xres; x++) {
            uint32_t pixel = 0;
            // In rgb565 the bytes 00 F8 become 0xF800, whose red field (offset 11, length 5) is
            // 31.
            for (uint32_t b = 0; b < bytes; b++) // little-endian
                pixel |= static_cast<uint32_t>(row[x * bytes + b]) << (8 * b);
            *out++ = channel(pixel, var.red);
            *out++ = channel(pixel, var.green);
            *out++ = channel(pixel, var.blue);
        }
    }
    return rgb;
}

int write_rgb_png(const std::string& path, const std::vector<uint8_t>& rgb, uint32_t width, uint32_t height)
{
    FILE* file = fopen(path.c_str(), "wb");
    if (!file)
        return -errno;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // With no error handler given, libpng reports a failure in any call below by jumping back
    // here, so this one branch cleans up for them all.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        fclose(file);
        return -EIO;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (uint32_t y = 0; y < height; y++)
        png_write_row(png, const_cast<png_bytep>(rgb.data() + static_cast<size_t>(y) * width * 3));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Buffered bytes may reach the disk only now, so a write error can first show in fclose.
    return fclose(file) == 0 ? 0 : -errno;
}

} // namespace

// Pixels are copied out under the display's lock; encoding and file output follow from the copies,
// without holding up the driver.
int framebuffer_write_png(const std::string& path)
{
    std::vector<uint8_t> rgb;
    fb_var_screeninfo var;
    {
        fb::Display& d = fb::display();
        std::lock_guard<std::mutex> guard(d.lock);
        if (d.memfd < 0)
            return -ENODEV;
        var = d.var;
        const uint32_t bytes = var.bits_per_pixel / 8;
        // These bounds keep convert inside the mapping. At 320 x 480, 640 bytes a line and yoffset
        // 480, end is 960 * 640 = 614400, which just fits a memory of that size.
        const uint64_t end = static_cast<uint64_t>(var.yoffset + var.yres) * d.fix.line_length;
        if (bytes == 0 || bytes > 4 || static_cast<uint64_t>(var.xres) * bytes > d.fix.line_length ||
            end > d.memory_size)
            return -EINVAL;
        void* memory = real::mmap(nullptr, d.memory_size, PROT_READ, MAP_SHARED, d.memfd, 0);
        if (memory == MAP_FAILED)
            return -errno;
        rgb = convert(static_cast<const uint8_t*>(memory), var, d.fix);
        munmap(memory, d.memory_size);
    }
    return write_rgb_png(path, rgb, var.xres, var.yres);
}

} // namespace simk
