// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// Shared test set-up: the blit device opened through the module loader, clip regions over
// lists of rectangles, and graphics buffers made by the test itself.
#pragma once

#include <gralloc/gralloc_handle.h>
#include <hardware/copybit.h>
#include <render2d/qmx2drender_test.h>

#include <gtest/gtest.h>

#include <stddef.h>
#include <stdint.h>

#include <ostream>
#include <vector>

namespace copybit_test {

// Opens a blit device from the module found by the loader, with the render library's test
// view reset; checks at the end that no descriptor was left open.
class CopybitDevice : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    const hw_module_t* module_ = nullptr;
    copybit_device_t* dev_ = nullptr;

private:
    int fds_before_ = 0;
};

// A clip region yielding the given rectangles in order; counts how often it was asked.
struct ListRegion {
    static constexpr size_t kMaxRects = 16;
    explicit ListRegion(const std::vector<copybit_rect_t>& list);

    copybit_region_t region; // first member: the module hands this address back to next
    copybit_rect_t rects[kMaxRects];
    size_t count;
    size_t index = 0;
    int asked = 0;

private:
    static int next(const copybit_region_t* region, copybit_rect_t* rect);
};

// How a test buffer's pixels are reached by the renderer.
enum class Backing {
    kPlainMemory,    // through the image's base address
    kAshmem,         // through the handle's descriptor, offset 0
    kAshmemAtOffset, // through the descriptor, at an offset that is not page-aligned
};

// A graphics buffer with a handle filled in by the test; the test reads and writes its pixels
// through its own mapping.
class TestBuffer {
public:
    TestBuffer(uint32_t w, uint32_t h, int format, Backing backing, int handle_flags = 0);
    ~TestBuffer();
    TestBuffer(const TestBuffer&) = delete;
    TestBuffer& operator=(const TestBuffer&) = delete;

    copybit_image_t image();
    uint32_t pitch() const { return pitch_; } /* bytes */
    uint8_t* row(uint32_t y) { return data_ + y * pitch_; }
    // Raw pixel value, of 2, 3 or 4 bytes, little-endian.
    uint32_t pixel(uint32_t x, uint32_t y) const;
    void set_pixel(uint32_t x, uint32_t y, uint32_t value);
    void fill(uint32_t value);

    const uint32_t w, h, bytes_per_pixel;

private:
    const int format_;
    const Backing backing_;
    uint32_t pitch_ = 0;
    private_handle_t handle_ = {};
    std::vector<uint8_t> plain_;
    void* mapping_ = nullptr;
    size_t mapping_length_ = 0;
    uint8_t* data_ = nullptr;
};

// An image record for tests that only look at the records passed on: the handle is shaped and
// the image lies in memory no one draws in, reached through its base address.
copybit_image_t bare_image(uint32_t w, uint32_t h, private_handle_t* handle, int format = 1);

} // namespace copybit_test

inline bool operator==(const copybit_rect_t& a, const copybit_rect_t& b)
{
    return a.l == b.l && a.t == b.t && a.r == b.r && a.b == b.b;
}
inline bool operator==(const _qmx_rect& a, const _qmx_rect& b)
{
    return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h;
}
inline std::ostream& operator<<(std::ostream& os, const _qmx_rect& r)
{
    return os << "{x " << r.x << ", y " << r.y << ", w " << r.w << ", h " << r.h << "}";
}
