// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// The clip-region walk of blit and stretch, the rectangles and image records handed to the
// renderer, and the renderer's failures.
#include "copybit_fixture.h"

#include "captured_log.h"
#include "shaped_handle.h"

#include <cutils/ashmem.h>
#include <log/log.h>

#include <limits.h>
#include <unistd.h>

#include <ostream>
#include <string>

using copybit_test::bare_image;
using copybit_test::CopybitDevice;
using copybit_test::ListRegion;

namespace {

struct RectCase {
    const char* name;
    uint32_t src_w, src_h, dst_w, dst_h;
    int transform;
    bool whole_image; // through blit, which stretches the whole source over the whole destination
    copybit_rect_t D, S, clip;
    bool rendered;
    _qmx_rect d, s;
};

// Each case makes sure that one clip rectangle yields exactly the destination and source
// rectangles given (or no render call at all); together they catch a missing clamp, offsets
// scaled in the wrong axis, a rotation turning the wrong way, flips mirrored about the wrong
// edge, and a division by a zero-sized destination.
const RectCase kRectCases[] = {
    // clang-format off
    // The clip is clamped to the 320x480 image before it meets the larger D.
    {"ClipClampedToImage", 320, 480, 320, 480, 0, false,
     {0, 0, 640, 960}, {0, 0, 320, 480}, {-10, -10, 5000, 5000}, true, {0, 0, 320, 480}, {0, 0, 160, 240}},
    {"PlainBlit", 320, 480, 320, 480, 0, true,
     {}, {}, {0, 0, 320, 480}, true, {0, 0, 320, 480}, {0, 0, 320, 480}},
    {"StretchWithClip", 320, 240, 640, 480, 0, false,
     {0, 0, 640, 480}, {0, 0, 320, 240}, {100, 50, 300, 200}, true, {100, 50, 200, 150}, {50, 25, 100, 75}},
    {"Rotate90", 320, 480, 480, 320, 0x04, false,
     {0, 0, 480, 320}, {0, 0, 320, 480}, {0, 0, 240, 320}, true, {0, 0, 240, 320}, {0, 240, 320, 240}},
    {"FlipH", 320, 480, 320, 480, 0x01, false,
     {0, 0, 320, 480}, {0, 0, 320, 480}, {10, 0, 110, 480}, true, {10, 0, 100, 480}, {210, 0, 100, 480}},
    {"Rotate180", 320, 480, 320, 480, 0x03, false,
     {0, 0, 320, 480}, {0, 0, 320, 480}, {10, 20, 110, 120}, true, {10, 20, 100, 100}, {210, 360, 100, 100}},
    // Turning by 270 degrees, the left half of the destination shows the source's top half.
    {"Rotate270", 320, 480, 480, 320, 0x07, false,
     {0, 0, 480, 320}, {0, 0, 320, 480}, {0, 0, 240, 320}, true, {0, 0, 240, 320}, {0, 0, 320, 240}},
    // Part of a buffer stretched 2x: every clip reads inside the 160x240 part at 100,200.
    {"CropTopLeft", 320, 480, 320, 480, 0, false,
     {0, 0, 320, 480}, {100, 200, 260, 440}, {0, 0, 160, 240}, true, {0, 0, 160, 240}, {100, 200, 80, 120}},
    {"CropBottomRight", 320, 480, 320, 480, 0, false,
     {0, 0, 320, 480}, {100, 200, 260, 440}, {160, 240, 320, 480}, true, {160, 240, 160, 240}, {180, 320, 80, 120}},
    // Rotated by 90, the destination's left half comes from the part's bottom half.
    {"CropRotate90", 320, 480, 480, 320, 0x04, false,
     {0, 0, 480, 320}, {40, 80, 200, 320}, {0, 0, 240, 320}, true, {0, 0, 240, 320}, {40, 200, 160, 120}},
    // Flipped vertically, the top of the destination comes from the bottom of the part, not of the image.
    {"CropFlipV", 320, 480, 320, 240, 0x02, false,
     {0, 0, 320, 240}, {0, 0, 320, 240}, {0, 0, 320, 120}, true, {0, 0, 320, 120}, {0, 120, 320, 120}},
    {"ClipOutsideD", 320, 480, 320, 480, 0, false,
     {0, 0, 100, 100}, {0, 0, 320, 480}, {200, 200, 300, 300}, false, {}, {}},
    {"ClipOfZeroWidth", 320, 480, 320, 480, 0, false,
     {0, 0, 320, 480}, {0, 0, 320, 480}, {50, 0, 50, 480}, false, {}, {}},
    {"ClipOutsideImage", 320, 480, 320, 480, 0, false,
     {0, 0, 320, 480}, {0, 0, 320, 480}, {400, 0, 500, 480}, false, {}, {}},
    {"DOfZeroWidth", 320, 480, 320, 480, 0, false,
     {10, 10, 10, 200}, {0, 0, 320, 480}, {0, 0, 320, 480}, false, {}, {}},
    {"DOfZeroHeightRotated", 320, 480, 480, 320, 0x04, false,
     {0, 50, 480, 50}, {0, 0, 320, 480}, {0, 0, 480, 320}, false, {}, {}},
    // D's right edge far left of its left one: the width must not wrap into a positive one.
    {"DRightEdgeAtIntMin", 320, 480, 320, 480, 0, false,
     {5, 0, INT_MIN, 480}, {0, 0, 320, 480}, {0, 0, 320, 480}, false, {}, {}},
    // D spanning every edge value: offsets of 2^31 and divisors of 2^32 - 1, exact in unsigned
    // arithmetic, the products wrapping as specified; the same records on every build.
    {"DSpanningAllEdges", 320, 480, 320, 480, 0, false,
     {INT_MIN, INT_MIN, INT_MAX, INT_MAX}, {0, 0, 320, 480}, {0, 0, 320, 480}, true, {0, 0, 320, 480}, {0, 0, 0, 0}},
    {"DSpanningAllEdgesRotated", 320, 480, 480, 320, 0x07, false,
     {INT_MIN, INT_MIN, INT_MAX, INT_MAX}, {0, 0, 320, 480}, {0, 0, 480, 320}, true, {0, 0, 480, 320}, {320, 480, 0, 0}},
    // A source rectangle turned inside out wraps its width as an unsigned value, as specified.
    {"SInsideOut", 320, 480, 320, 480, 0, false,
     {0, 0, 320, 480}, {INT_MAX, 0, INT_MIN, 480}, {0, 0, 320, 480}, true, {0, 0, 320, 480}, {INT_MAX, 0, 1, 480}},
    // clang-format on
};

// Rows are named by their name alone, in test names as in failure messages.
void PrintTo(const RectCase& c, std::ostream* os)
{
    *os << c.name;
}

class CopybitRects : public CopybitDevice, public ::testing::WithParamInterface<RectCase> {};

} // namespace

TEST_P(CopybitRects, RendererReceivesTheMappedRectangles)
{
    const RectCase& c = GetParam();
    qmx2d_test::set_mode(qmx2d_test::Mode::kRecordOnly);
    ASSERT_EQ(0, dev_->set_parameter(dev_, COPYBIT_TRANSFORM, c.transform));
    private_handle_t src_handle = {}, dst_handle = {};
    copybit_image_t src = bare_image(c.src_w, c.src_h, &src_handle);
    copybit_image_t dst = bare_image(c.dst_w, c.dst_h, &dst_handle);
    ListRegion region({c.clip});

    const int result = c.whole_image ? dev_->blit(dev_, &dst, &src, &region.region)
                                     : dev_->stretch(dev_, &dst, &src, &c.D, &c.S, &region.region);
    EXPECT_EQ(0, result);
    EXPECT_EQ(2, region.asked);
    const auto calls = qmx2d_test::render_calls();
    if (!c.rendered) {
        EXPECT_TRUE(calls.empty());
        EXPECT_EQ(0, qmx2d_test::get_calls());
        return;
    }
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ(c.d, calls[0].dst_rect);
    EXPECT_EQ(c.s, calls[0].src_rect);
}

INSTANTIATE_TEST_SUITE_P(Cases, CopybitRects, ::testing::ValuesIn(kRectCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The image records carry the image and its handle as they are, with the memory type taken
// from the lowest kind bit of the handle's flags.
TEST_F(CopybitDevice, ImageRecordsDescribeImageAndHandle)
{
    const std::pair<int, uint32_t> cases[] = {
        // clang-format off
        {0x00, 0},  {0x01, 1}, {0x02, 2}, {0x03, 1},  {0x04, 4},  {0x08, 8},
        {0x0C, 4},  {0x10, 16}, {0x18, 8}, {0x20, 0}, {0x30, 16},
        // clang-format on
    };
    for (const auto& [flags, type] : cases) {
        SCOPED_TRACE(flags);
        qmx2d_test::reset();
        qmx2d_test::set_mode(qmx2d_test::Mode::kRecordOnly);
        private_handle_t src_handle = {}, dst_handle = {};
        tavrin_test::shape_handle(&src_handle);
        tavrin_test::shape_handle(&dst_handle);
        src_handle.fd = 7;
        src_handle.offset = 4096;
        src_handle.flags = flags;
        uint32_t pixels[4];
        src_handle.size = sizeof(pixels);
        // The destination is reached by descriptor: 6x5 of a semi-planar format, 48 bytes.
        dst_handle.fd = ashmem_create_region("records", 8192 + 48);
        ASSERT_GE(dst_handle.fd, 0);
        dst_handle.offset = 8192;
        dst_handle.flags = 0x08;
        copybit_image_t src = {2, 2, 4, pixels, &src_handle.common};
        copybit_image_t dst = {6, 5, 0x11, nullptr, &dst_handle.common};
        ListRegion region({{0, 0, 6, 5}});
        ASSERT_EQ(0, dev_->blit(dev_, &dst, &src, &region.region));
        close(dst_handle.fd);
        const auto calls = qmx2d_test::render_calls();
        ASSERT_EQ(1u, calls.size());
        const _qmx_img& s = calls[0].src;
        EXPECT_EQ(2u, s.width);
        EXPECT_EQ(2u, s.height);
        EXPECT_EQ(4u, s.format);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(pixels), s.base);
        EXPECT_EQ(4096u, s.offset);
        EXPECT_EQ(7, s.fd);
        EXPECT_EQ(type, s.memory_type);
        const _qmx_img& d = calls[0].dst;
        EXPECT_EQ(6u, d.width);
        EXPECT_EQ(5u, d.height);
        EXPECT_EQ(0x11u, d.format);
        EXPECT_EQ(0u, d.base); // reached by the engine through its descriptor
        EXPECT_EQ(8192u, d.offset);
        EXPECT_EQ(dst_handle.fd, d.fd);
        EXPECT_EQ(8u, d.memory_type);
    }
}

TEST_F(CopybitDevice, EmptyRegionNeverReachesTheRenderer)
{
    private_handle_t handle = {};
    copybit_image_t image = bare_image(8, 8, &handle);
    ListRegion region({});
    EXPECT_EQ(0, dev_->blit(dev_, &image, &image, &region.region));
    EXPECT_EQ(1, region.asked);
    EXPECT_EQ(0, qmx2d_test::get_calls());
    EXPECT_EQ(0, qmx2d_test::set_flags_calls());
    EXPECT_EQ(0, qmx2d_test::render_calls_count());
}

// The render object is fetched and its flags set afresh for every rectangle, skipped ones aside.
TEST_F(CopybitDevice, EachRectangleFetchesTheRenderObject)
{
    qmx2d_test::set_mode(qmx2d_test::Mode::kRecordOnly);
    private_handle_t handle = {};
    copybit_image_t image = bare_image(8, 8, &handle);
    ListRegion region({{0, 0, 4, 8}, {4, 4, 4, 8}, {4, 0, 8, 8}});
    ASSERT_EQ(0, dev_->blit(dev_, &image, &image, &region.region));
    EXPECT_EQ(4, region.asked);
    EXPECT_EQ(2, qmx2d_test::get_calls());
    EXPECT_EQ(2, qmx2d_test::set_flags_calls());
    EXPECT_EQ(2, qmx2d_test::render_calls_count());
}

TEST_F(CopybitDevice, RenderFailureStopsTheWalk)
{
    tavrin_test::LogCapture log;
    qmx2d_test::set_mode(qmx2d_test::Mode::kRecordOnly);
    qmx2d_test::fail_render_call(2, -EIO);
    private_handle_t handle = {};
    copybit_image_t image = bare_image(8, 8, &handle);
    ListRegion region({{0, 0, 8, 2}, {0, 2, 8, 4}, {0, 4, 8, 8}});
    EXPECT_EQ(-EINVAL, dev_->blit(dev_, &image, &image, &region.region));
    EXPECT_EQ(2, region.asked);
    const auto calls = qmx2d_test::render_calls();
    ASSERT_EQ(2u, calls.size());
    EXPECT_EQ(0, calls[0].result);
    EXPECT_EQ(-EIO, calls[1].result);
    EXPECT_EQ(std::vector<tavrin_test::LogLine>({{ANDROID_LOG_WARN, "copybit", "stretch_copybit::run_render fail"}}),
              log.lines());
}

TEST_F(CopybitDevice, MissingRenderObjectIsRefused)
{
    tavrin_test::LogCapture log;
    qmx2d_test::set_render_object(false);
    private_handle_t handle = {};
    copybit_image_t image = bare_image(8, 8, &handle);
    ListRegion region({{0, 0, 8, 8}, {0, 0, 8, 8}});
    EXPECT_EQ(-EINVAL, dev_->blit(dev_, &image, &image, &region.region));
    EXPECT_EQ(1, region.asked);
    EXPECT_EQ(0, qmx2d_test::set_flags_calls());
    EXPECT_EQ(0, qmx2d_test::render_calls_count());
    EXPECT_EQ(std::vector<tavrin_test::LogLine>({{ANDROID_LOG_WARN, "copybit", "stretch_copybit::render == NULL"}}),
              log.lines());
}

// An image without a handle, or a missing record, is refused before the region is walked.
TEST_F(CopybitDevice, MissingRecordsAreRefused)
{
    private_handle_t handle = {};
    copybit_image_t image = bare_image(8, 8, &handle);
    copybit_image_t no_handle = {8, 8, 1, nullptr, nullptr};
    copybit_rect_t rect = {0, 0, 8, 8};
    ListRegion region({rect});
    EXPECT_EQ(-EINVAL, dev_->blit(dev_, &image, &no_handle, &region.region));
    EXPECT_EQ(-EINVAL, dev_->blit(dev_, &no_handle, &image, &region.region));
    EXPECT_EQ(-EINVAL, dev_->blit(dev_, nullptr, &image, &region.region));
    EXPECT_EQ(-EINVAL, dev_->blit(dev_, &image, nullptr, &region.region));
    EXPECT_EQ(-EINVAL, dev_->blit(dev_, &image, &image, nullptr));
    EXPECT_EQ(-EINVAL, dev_->stretch(dev_, &image, &image, nullptr, &rect, &region.region));
    EXPECT_EQ(-EINVAL, dev_->stretch(dev_, &image, &image, &rect, nullptr, &region.region));
    EXPECT_EQ(0, region.asked);
    EXPECT_EQ(0, qmx2d_test::render_calls_count());
}
