// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// The render library stand-in on its own: what it refuses and why, the line it samples for a
// source side of no size, the mappings of descriptors it keeps, and the calls it keeps only
// when asked.
#include "captured_log.h"
#include "forked_children.h"
#include "memfd_mappings.h"

#include <hardware/graphics.h>
#include <log/log.h>
#include <render2d/qmx2drender.h>
#include <render2d/qmx2drender_test.h>

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

class PlatformRender2D : public ::testing::Test {
protected:
    void SetUp() override { qmx2d_test::reset(); }
    void TearDown() override { qmx2d_test::reset(); }

    static int render(const _qmx_img& src, const _qmx_rect& s, const _qmx_img& dst, const _qmx_rect& d,
                      uint8_t flags = 0)
    {
        Qmx2DRender* engine = Qmx2DRender::Get2DRender();
        engine->SetFlags(255, flags);
        return engine->Render(&src, &s, &dst, &d);
    }
};

_qmx_img image_at(uint32_t* pixels, uint32_t w, uint32_t h, uint32_t format = HAL_PIXEL_FORMAT_RGBA_8888)
{
    return {w, h, format, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pixels)), 0, -1, 0};
}

constexpr char kMemoryName[] = "render-test";

// A memfd of `pixels` RGBA words, each `value`; sealed against shrinking when asked.
int memory_of(size_t pixels, uint32_t value, bool sealed)
{
    int fd = memfd_create(kMemoryName, MFD_CLOEXEC | MFD_ALLOW_SEALING);
    EXPECT_GE(fd, 0);
    std::vector<uint32_t> words(pixels, value);
    EXPECT_EQ(static_cast<ssize_t>(pixels * 4), pwrite(fd, words.data(), pixels * 4, 0));
    if (sealed) {
        EXPECT_EQ(0, fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW));
    }
    return fd;
}

_qmx_img image_by(int fd, uint32_t w, uint32_t h)
{
    return {w, h, HAL_PIXEL_FORMAT_RGBA_8888, 0, 0, fd, 0};
}

} // namespace

// Each refusal leaves the destination as it was and names its cause in the library's log.
TEST_F(PlatformRender2D, RefusesOnlyWhatLiesOutsideAnImage)
{
    struct Refusal {
        const char* name;
        uint32_t src_format;
        _qmx_rect s, d;
        const char* line;
    };
    const Refusal cases[] = {
        // clang-format off
        {"SourcePastRightEdge", HAL_PIXEL_FORMAT_RGBA_8888, {2, 0, 2, 2}, {0, 0, 2, 2},
         "Render: source rectangle {2, 0, 2, 2} outside the 3x2 image"},
        {"EmptySourcePastRightEdge", HAL_PIXEL_FORMAT_RGBA_8888, {4, 0, 0, 2}, {0, 0, 2, 2},
         "Render: source rectangle {4, 0, 0, 2} outside the 3x2 image"},
        {"NegativeSourceHeight", HAL_PIXEL_FORMAT_RGBA_8888, {0, 1, 1, -1}, {0, 0, 2, 2},
         "Render: source rectangle {0, 1, 1, -1} outside the 3x2 image"},
        {"DestinationPastBottom", HAL_PIXEL_FORMAT_RGBA_8888, {0, 0, 2, 2}, {0, 1, 2, 2},
         "Render: destination rectangle {0, 1, 2, 2} outside the 2x2 image"},
        {"UnsupportedFormat", HAL_PIXEL_FORMAT_RGBA_4444, {0, 0, 2, 2}, {0, 0, 2, 2},
         "Render: pixel format 7 not supported"},
        // clang-format on
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.name);
        tavrin_test::LogCapture log;
        uint32_t src_pixels[6] = {1, 2, 3, 4, 5, 6}, dst_pixels[4] = {9, 9, 9, 9};
        const _qmx_img src = image_at(src_pixels, 3, 2, c.src_format), dst = image_at(dst_pixels, 2, 2);
        EXPECT_EQ(-EINVAL, render(src, c.s, dst, c.d));
        EXPECT_EQ(std::vector<uint32_t>(4, 9), std::vector<uint32_t>(dst_pixels, dst_pixels + 4));
        EXPECT_EQ(std::vector<tavrin_test::LogLine>({{ANDROID_LOG_ERROR, "qmx2drender", c.line}}), log.lines());
    }
}

// A source side that scaling truncated to nothing, anywhere from one edge of the image to the
// other, samples the line the reading starts from: a flip reads from the side's far end.
TEST_F(PlatformRender2D, EmptySourceSideSamplesTheNearestLine)
{
    struct Sample {
        int32_t x;
        uint8_t flags;
        uint32_t column;
    };
    const Sample cases[] = {
        // clang-format off
        {0, 0, 0}, {1, 0, 1}, {3, 0, 2}, {3, Qmx2DRender::kFlipH, 2}, {1, Qmx2DRender::kFlipH, 0},
        {0, Qmx2DRender::kFlipH, 0}, {2, Qmx2DRender::kRot90, 2}, {2, Qmx2DRender::kRot90 | Qmx2DRender::kFlipH, 1},
        // clang-format on
    };
    for (const Sample& c : cases) {
        SCOPED_TRACE(testing::Message() << "x " << c.x << " flags " << int{c.flags});
        uint32_t src_pixels[3] = {10, 11, 12}, dst_pixels[2] = {0, 0};
        const _qmx_img src = image_at(src_pixels, 3, 1), dst = image_at(dst_pixels, 2, 1);
        const bool rotated = c.flags & Qmx2DRender::kRot90;
        const _qmx_img dst_turned = image_at(dst_pixels, 1, 2);
        ASSERT_EQ(0, render(src, {c.x, 0, 0, 1}, rotated ? dst_turned : dst,
                            rotated ? _qmx_rect{0, 0, 1, 2} : _qmx_rect{0, 0, 2, 1}, c.flags));
        EXPECT_EQ(src_pixels[c.column], dst_pixels[0]);
        EXPECT_EQ(src_pixels[c.column], dst_pixels[1]);
    }
}

// Drawing keeps nothing of a call; the recording modes keep every call.
TEST_F(PlatformRender2D, CallsAreKeptOnlyWhenAsked)
{
    uint32_t src_pixels[4] = {}, dst_pixels[4] = {};
    const _qmx_img src = image_at(src_pixels, 2, 2), dst = image_at(dst_pixels, 2, 2);
    // Heap in use, small blocks and large ones; the sanitizers' allocator keeps no such count.
    const auto in_use = [] {
        const struct mallinfo2 m = mallinfo2();
        return m.uordblks + m.hblkhd;
    };
    const size_t before = in_use();
    for (int i = 0; i < 2000; i++)
        ASSERT_EQ(0, render(src, {0, 0, 2, 2}, dst, {0, 0, 2, 2}));
    const size_t after = in_use();
    EXPECT_TRUE(qmx2d_test::render_calls().empty());
    EXPECT_EQ(2000, qmx2d_test::render_calls_count());
    if (before != 0) {
        EXPECT_LT(after, before + 4096) << "heap grew by " << after - before;
    }

    qmx2d_test::set_mode(qmx2d_test::Mode::kDrawAndRecord);
    ASSERT_EQ(0, render(src, {0, 0, 2, 2}, dst, {1, 1, 1, 1}));
    const auto calls = qmx2d_test::render_calls();
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ(0, calls[0].result);
    EXPECT_EQ(1, calls[0].dst_rect.x);
}

// The library maps a descriptor image itself and keeps a few mappings for later calls; each
// call checks that the memory behind the descriptor is still the one mapped, so a descriptor
// number reused for other memory is drawn from that memory.
TEST_F(PlatformRender2D, DescriptorMappingsAreKeptAndCheckedAgain)
{
    uint32_t dst_pixels[4] = {};
    const _qmx_img dst = image_at(dst_pixels, 2, 2);
    const _qmx_rect whole = {0, 0, 2, 2};
    const int red = memory_of(4, 0xFF0000FF, true);
    ASSERT_EQ(0, render(image_by(red, 2, 2), whole, dst, whole));
    EXPECT_EQ(0xFF0000FFu, dst_pixels[3]);
    const int kept = tavrin_test::memfd_mapping_count(kMemoryName);
    EXPECT_EQ(1, kept);
    for (int i = 0; i < 10; i++)
        ASSERT_EQ(0, render(image_by(red, 2, 2), whole, dst, whole));
    EXPECT_EQ(kept, tavrin_test::memfd_mapping_count(kMemoryName));

    // Other memory under the same number: its own pixels, never the kept mapping's.
    ASSERT_EQ(0, close(red));
    const int blue = memory_of(4, 0xFFFF0000, true);
    ASSERT_EQ(red, dup2(blue, red));
    ASSERT_EQ(0, render(image_by(red, 2, 2), whole, dst, whole));
    EXPECT_EQ(0xFFFF0000u, dst_pixels[3]);

    // A kept mapping serves only what it holds: more of the memory than it covers, or writing
    // where it was mapped for reading, is mapped anew.
    constexpr uint32_t kW = 32, kH = 64; /* pixels: two pages */
    const int wide = memory_of(kW * kH, 0xFF00FFFF, true);
    ASSERT_EQ(0, render(image_by(wide, 2, 2), whole, dst, whole));
    std::vector<uint32_t> all(kW * kH, 0);
    const _qmx_img all_at = image_at(all.data(), kW, kH);
    const _qmx_rect everything = {0, 0, static_cast<int>(kW), static_cast<int>(kH)};
    ASSERT_EQ(0, render(image_by(wide, kW, kH), everything, all_at, everything));
    EXPECT_EQ(0xFF00FFFFu, all.back()) << "the second page drawn";
    uint32_t black[4] = {0xFF000000u, 0xFF000000u, 0xFF000000u, 0xFF000000u};
    ASSERT_EQ(0, render(image_at(black, 2, 2), whole, image_by(wide, 2, 2), whole));
    uint32_t first = 0;
    ASSERT_EQ(4, pread(wide, &first, 4, 0));
    EXPECT_EQ(0xFF000000u, first) << "written through a mapping that can write";
    close(wide);

    // However many descriptors are drawn, only a few mappings stay, and a reset drops them.
    std::vector<int> others;
    for (int i = 0; i < 20; i++) {
        others.push_back(memory_of(4, 0xFF00FF00, true));
        ASSERT_EQ(0, render(image_by(others.back(), 2, 2), whole, dst, whole));
    }
    EXPECT_LE(tavrin_test::memfd_mapping_count(kMemoryName), 8);
    for (int fd : others)
        close(fd);
    close(red);
    close(blue);
    qmx2d_test::reset();
    EXPECT_EQ(0, tavrin_test::memfd_mapping_count(kMemoryName));
}

// A child forked while another thread draws by descriptor, holding the kept mappings' lock,
// draws by descriptor too: the lock is free in the child.
TEST_F(PlatformRender2D, ForkBesideADrawingThread)
{
    const int memory = memory_of(4, 0xFF0000FF, true);
    const _qmx_rect whole = {0, 0, 2, 2};
    auto draw = [&] {
        uint32_t pixels[4] = {};
        return render(image_by(memory, 2, 2), whole, image_at(pixels, 2, 2), whole) == 0 && pixels[3] == 0xFF0000FF;
    };
    std::atomic<bool> stop{false};
    std::thread busy([&] {
        while (!stop)
            draw();
    });
    const tavrin_test::ForkedChildren children = tavrin_test::fork_children(100, [&] { return draw() ? 0 : 1; });
    stop = true;
    busy.join();
    EXPECT_EQ(0, children.hung);
    EXPECT_EQ(0, children.failed);
    close(memory);
}

// Memory the engine cannot hold on to is refused before anything is mapped: a file that can
// still shrink (a mapping would fault once it has), one too short for the image, a descriptor
// of no memory.
TEST_F(PlatformRender2D, DescriptorMemoryIsCheckedBeforeItIsMapped)
{
    struct Refusal {
        const char* name;
        bool sealed;
        size_t pixels;
        int result;
    };
    const Refusal cases[] = {
        {"CanStillShrink", false, 4, -EINVAL},
        {"ShorterThanTheImage", true, 3, -EINVAL},
        {"NoDescriptor", true, 0, -EBADF},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.name);
        tavrin_test::LogCapture log;
        const int fd = c.pixels ? memory_of(c.pixels, 0xFF0000FF, c.sealed) : -1;
        uint32_t dst_pixels[4] = {9, 9, 9, 9};
        const _qmx_img dst = image_at(dst_pixels, 2, 2);
        EXPECT_EQ(c.result, render(image_by(fd, 2, 2), {0, 0, 2, 2}, dst, {0, 0, 2, 2}));
        EXPECT_EQ(std::vector<uint32_t>(4, 9), std::vector<uint32_t>(dst_pixels, dst_pixels + 4));
        EXPECT_EQ(0, tavrin_test::memfd_mapping_count(kMemoryName));
        ASSERT_EQ(1u, log.lines().size());
        EXPECT_EQ(0u, log.lines()[0].text.rfind("Render: memory of a 2x2 image (descriptor ", 0))
            << log.lines()[0].text;
        if (fd >= 0)
            close(fd);
    }
}

// pixman silently composites nothing over 32,767 pixels or more in either direction: an image
// that wide or high is refused, and one a pixel smaller is drawn whole.
TEST_F(PlatformRender2D, ImagesOfSixteenBitExtentAreRefused)
{
    for (bool wide : {true, false}) {
        for (uint32_t extent : {32766u, 32767u}) {
            SCOPED_TRACE(testing::Message() << (wide ? "width " : "height ") << extent);
            tavrin_test::LogCapture log;
            uint32_t src_pixel = 0xFF0000FF;
            std::vector<uint32_t> dst_pixels(extent, 0);
            const _qmx_img src = image_at(&src_pixel, 1, 1);
            const _qmx_img dst = wide ? image_at(dst_pixels.data(), extent, 1) : image_at(dst_pixels.data(), 1, extent);
            const int32_t length = static_cast<int32_t>(extent);
            const _qmx_rect d = wide ? _qmx_rect{0, 0, length, 1} : _qmx_rect{0, 0, 1, length};
            const int result = render(src, {0, 0, 1, 1}, dst, d);
            if (extent < 32767) {
                EXPECT_EQ(0, result);
                EXPECT_EQ(src_pixel, dst_pixels.front());
                EXPECT_EQ(src_pixel, dst_pixels.back());
                continue;
            }
            EXPECT_EQ(-EINVAL, result);
            EXPECT_EQ(0u, dst_pixels.front());
            const std::string line =
                wide ? "Render: a 32767x1 image is too large" : "Render: a 1x32767 image is too large";
            EXPECT_EQ(std::vector<tavrin_test::LogLine>({{ANDROID_LOG_ERROR, "qmx2drender", line}}), log.lines());
        }
    }
}
