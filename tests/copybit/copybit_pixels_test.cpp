// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// Pixel truth: small images blitted through the module into the render library, which draws,
// checked pixel by pixel against expectations worked out here.
#include "copybit_fixture.h"

#include "captured_log.h"

#include <hardware/graphics.h>

#include <stdlib.h>

#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

using copybit_test::Backing;
using copybit_test::CopybitDevice;
using copybit_test::ListRegion;
using copybit_test::TestBuffer;

namespace {

// RGBA bytes in memory, as one little-endian word.
constexpr uint32_t rgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a = 0xFF)
{
    return a << 24 | b << 16 | g << 8 | r;
}

constexpr uint32_t kMarker = 0x5A5A5A5A; // never one of the test colours

// A distinct opaque colour for every index.
uint32_t colour(uint32_t i)
{
    return rgba(0x10 + 7 * i, 0xF0 - 5 * i, (0x40 + 11 * i) & 0xFF);
}

void paint(TestBuffer& buffer)
{
    for (uint32_t y = 0; y < buffer.h; y++)
        for (uint32_t x = 0; x < buffer.w; x++)
            buffer.set_pixel(x, y, colour(y * buffer.w + x));
}

// Where the source pixel (x, y) of a w by h image lands: flipped as read, then turned clockwise.
std::pair<uint32_t, uint32_t> forward(uint32_t x, uint32_t y, uint32_t w, uint32_t h, int transform)
{
    if (transform & COPYBIT_TRANSFORM_FLIP_H)
        x = w - 1 - x;
    if (transform & COPYBIT_TRANSFORM_FLIP_V)
        y = h - 1 - y;
    if (transform & COPYBIT_TRANSFORM_ROT_90)
        return {h - 1 - y, x};
    return {x, y};
}

bool rotated(int transform)
{
    return transform & COPYBIT_TRANSFORM_ROT_90;
}

std::string transform_name(const ::testing::TestParamInfo<int>& info)
{
    static const char* const names[] = {"None",  "FlipH",      "FlipV",      "Rot180",
                                        "Rot90", "Rot90FlipH", "Rot90FlipV", "Rot270"};
    return names[info.param];
}

class CopybitTransform : public CopybitDevice, public ::testing::WithParamInterface<int> {};

} // namespace

// Anchors the reference above: turning clockwise puts the source's left column on top.
TEST_F(CopybitDevice, Rotate90TurnsClockwise)
{
    TestBuffer src(3, 2, HAL_PIXEL_FORMAT_RGBA_8888, Backing::kAshmem);
    TestBuffer dst(2, 3, HAL_PIXEL_FORMAT_RGBA_8888, Backing::kAshmem);
    // a b c        d a
    // d e f  -->   e b
    //              f c
    paint(src);
    copybit_image_t s = src.image(), d = dst.image();
    ListRegion region({{0, 0, 2, 3}});
    ASSERT_EQ(0, dev_->set_parameter(dev_, COPYBIT_ROTATION_DEG, 90));
    ASSERT_EQ(0, dev_->blit(dev_, &d, &s, &region.region));
    const uint32_t a = colour(0), b = colour(1), c = colour(2), dd = colour(3), e = colour(4), f = colour(5);
    EXPECT_EQ(dd, dst.pixel(0, 0));
    EXPECT_EQ(a, dst.pixel(1, 0));
    EXPECT_EQ(e, dst.pixel(0, 1));
    EXPECT_EQ(b, dst.pixel(1, 1));
    EXPECT_EQ(f, dst.pixel(0, 2));
    EXPECT_EQ(c, dst.pixel(1, 2));
}

// Every transform value, on a source reached by descriptor at an offset that is not page
// aligned: catches flips about the wrong axis, rotation the wrong way and off-by-one edges.
TEST_P(CopybitTransform, WholeImageBlitMovesEveryPixel)
{
    const int transform = GetParam();
    TestBuffer src(3, 2, HAL_PIXEL_FORMAT_RGBA_8888, Backing::kAshmemAtOffset);
    TestBuffer dst(rotated(transform) ? 2 : 3, rotated(transform) ? 3 : 2, HAL_PIXEL_FORMAT_RGBA_8888,
                   Backing::kAshmem);
    paint(src);
    dst.fill(kMarker);
    copybit_image_t s = src.image(), d = dst.image();
    ListRegion region({{0, 0, static_cast<int>(dst.w), static_cast<int>(dst.h)}});
    ASSERT_EQ(0, dev_->set_parameter(dev_, COPYBIT_TRANSFORM, transform));
    ASSERT_EQ(0, dev_->blit(dev_, &d, &s, &region.region));
    for (uint32_t y = 0; y < src.h; y++)
        for (uint32_t x = 0; x < src.w; x++) {
            const auto [dx, dy] = forward(x, y, src.w, src.h, transform);
            EXPECT_EQ(src.pixel(x, y), dst.pixel(dx, dy)) << "source pixel " << x << "," << y;
        }
}

// A clip region cut into pieces draws exactly what one rectangle covering it draws, and
// nothing outside it: catches rectangles mapped inconsistently from one clip to the next.
TEST_P(CopybitTransform, SplitRegionDrawsLikeOneRectangle)
{
    const int transform = GetParam();
    const uint32_t w = rotated(transform) ? 5 : 7, h = rotated(transform) ? 7 : 5;
    const int W = static_cast<int>(w), H = static_cast<int>(h);
    TestBuffer src(7, 5, HAL_PIXEL_FORMAT_RGBA_8888, Backing::kAshmem);
    TestBuffer whole(w, h, HAL_PIXEL_FORMAT_RGBA_8888, Backing::kAshmem);
    TestBuffer split(w, h, HAL_PIXEL_FORMAT_RGBA_8888, Backing::kPlainMemory);
    paint(src);
    whole.fill(kMarker);
    split.fill(kMarker);
    ASSERT_EQ(0, dev_->set_parameter(dev_, COPYBIT_TRANSFORM, transform));

    copybit_image_t s = src.image(), d1 = whole.image(), d2 = split.image();
    ListRegion one({{1, 0, W, H - 1}});
    ListRegion pieces({{1, 0, 4, 2}, {4, 0, W, 2}, {1, 2, 3, H - 1}, {3, 2, W, H - 1}});
    ASSERT_EQ(0, dev_->blit(dev_, &d1, &s, &one.region));
    ASSERT_EQ(0, dev_->blit(dev_, &d2, &s, &pieces.region));
    for (uint32_t y = 0; y < h; y++)
        for (uint32_t x = 0; x < w; x++) {
            const bool covered = x >= 1 && y < h - 1;
            EXPECT_EQ(whole.pixel(x, y), split.pixel(x, y)) << "pixel " << x << "," << y;
            EXPECT_EQ(covered, whole.pixel(x, y) != kMarker) << "pixel " << x << "," << y;
        }
}

INSTANTIATE_TEST_SUITE_P(AllValues, CopybitTransform, ::testing::Range(0, 8), transform_name);

namespace {

// A transform, a scale (1 or 2), and whether the edge strips are cut into pieces.
using StripParam = std::tuple<int, uint32_t, bool>;
class CopybitEdgeStrips : public CopybitDevice, public ::testing::WithParamInterface<StripParam> {};

std::string strip_name(const ::testing::TestParamInfo<StripParam>& info)
{
    const auto [transform, scale, split] = info.param;
    return transform_name({transform, 0}) + "x" + std::to_string(scale) + (split ? "Split" : "Whole");
}

} // namespace

// A region of one-pixel strips along each edge of the destination, as compositors leave beside
// windows. Magnified, a strip's source side truncates to nothing and a flip puts it on the
// source's far edge: every strip must still show exactly its pixels. Pieces are cut at even
// positions, where magnifying by two truncates nothing, so they draw what the whole strip does.
TEST_P(CopybitEdgeStrips, EachEdgePixelShowsItsSource)
{
    const auto [transform, scale, split] = GetParam();
    TestBuffer src(4, 3, HAL_PIXEL_FORMAT_RGBA_8888, Backing::kAshmem);
    const uint32_t w = (rotated(transform) ? src.h : src.w) * scale, h = (rotated(transform) ? src.w : src.h) * scale;
    TestBuffer dst(w, h, HAL_PIXEL_FORMAT_RGBA_8888, Backing::kPlainMemory);
    paint(src);
    dst.fill(kMarker);
    std::vector<uint32_t> expected(size_t{w} * h, kMarker);
    for (uint32_t y = 0; y < src.h; y++)
        for (uint32_t x = 0; x < src.w; x++) {
            const auto [dx, dy] = forward(x, y, src.w, src.h, transform);
            for (uint32_t i = 0; i < scale * scale; i++)
                expected[(dy * scale + i / scale) * w + dx * scale + i % scale] = src.pixel(x, y);
        }

    const int W = static_cast<int>(w), H = static_cast<int>(h);
    const std::vector<copybit_rect_t> whole = {{0, 0, W, 1}, {0, H - 1, W, H}, {0, 0, 1, H}, {W - 1, 0, W, H}};
    const std::vector<copybit_rect_t> pieces = {{0, 0, 2, 1}, {2, 0, W, 1}, {0, H - 1, W - 2, H}, {W - 2, H - 1, W, H},
                                                {0, 0, 1, 2}, {0, 2, 1, H}, {W - 1, 0, W, H - 2}, {W - 1, H - 2, W, H}};
    ListRegion region(split ? pieces : whole);
    copybit_image_t s = src.image(), d = dst.image();
    const copybit_rect_t dst_rect = {0, 0, W, H};
    const copybit_rect_t src_rect = {0, 0, static_cast<int>(src.w), static_cast<int>(src.h)};
    ASSERT_EQ(0, dev_->set_parameter(dev_, COPYBIT_TRANSFORM, transform));
    ASSERT_EQ(0, dev_->stretch(dev_, &d, &s, &dst_rect, &src_rect, &region.region));
    for (uint32_t y = 0; y < h; y++)
        for (uint32_t x = 0; x < w; x++) {
            const bool edge = x == 0 || y == 0 || x == w - 1 || y == h - 1;
            EXPECT_EQ(edge ? expected[y * w + x] : kMarker, dst.pixel(x, y)) << "pixel " << x << "," << y;
        }
}

INSTANTIATE_TEST_SUITE_P(AllValues, CopybitEdgeStrips,
                         ::testing::Combine(::testing::Range(0, 8), ::testing::Values(1u, 2u), ::testing::Bool()),
                         strip_name);

TEST_F(CopybitDevice, StretchTwiceRepeatsEachPixel)
{
    TestBuffer src(2, 2, HAL_PIXEL_FORMAT_RGBA_8888, Backing::kPlainMemory);
    TestBuffer dst(4, 4, HAL_PIXEL_FORMAT_RGBA_8888, Backing::kPlainMemory);
    paint(src);
    copybit_image_t s = src.image(), d = dst.image();
    const copybit_rect_t dst_rect = {0, 0, 4, 4}, src_rect = {0, 0, 2, 2};
    ListRegion region({dst_rect});
    ASSERT_EQ(0, dev_->stretch(dev_, &d, &s, &dst_rect, &src_rect, &region.region));
    for (uint32_t y = 0; y < 4; y++)
        for (uint32_t x = 0; x < 4; x++)
            EXPECT_EQ(src.pixel(x / 2, y / 2), dst.pixel(x, y)) << "pixel " << x << "," << y;
}

// 128 of 255 of the source over the destination, each channel within rounding.
TEST_F(CopybitDevice, PlaneAlphaBlendsOverTheDestination)
{
    TestBuffer src(2, 1, HAL_PIXEL_FORMAT_RGBA_8888, Backing::kPlainMemory);
    TestBuffer dst(2, 1, HAL_PIXEL_FORMAT_RGBA_8888, Backing::kPlainMemory);
    src.set_pixel(0, 0, rgba(0xFF, 0x00, 0x00));
    src.set_pixel(1, 0, rgba(0x10, 0x80, 0xF0));
    dst.fill(rgba(0x20, 0x40, 0x60));
    copybit_image_t s = src.image(), d = dst.image();
    ListRegion region({{0, 0, 2, 1}});
    ASSERT_EQ(0, dev_->set_parameter(dev_, COPYBIT_PLANE_ALPHA, 128));
    const uint32_t before[2] = {src.pixel(0, 0), src.pixel(1, 0)};
    const uint32_t under = dst.pixel(0, 0);
    ASSERT_EQ(0, dev_->blit(dev_, &d, &s, &region.region));
    for (uint32_t x = 0; x < 2; x++)
        for (int shift : {0, 8, 16}) {
            const int sc = (before[x] >> shift) & 0xFF, dc = (under >> shift) & 0xFF;
            const double expected = (sc * 128 + dc * (255 - 128)) / 255.0;
            const int got = (dst.pixel(x, 0) >> shift) & 0xFF;
            EXPECT_NEAR(expected, got, 1.0) << "pixel " << x << " channel at bit " << shift;
        }
    EXPECT_EQ(0xFFu, dst.pixel(0, 0) >> 24);
}

namespace {

struct FormatCase {
    const char* name;
    int src_format;
    uint32_t src[2]; // raw pixels: red, then blue
    int dst_format;
    uint32_t dst[2];
    uint32_t mask; // bits of the destination pixel that are defined
};

// Each case makes sure a format's byte order is read and written as the platform names it:
// converting red and blue between formats catches red and blue swapped, and a wrong bit layout.
const FormatCase kFormatCases[] = {
    // clang-format off
    {"Rgba8888ToRgba8888", HAL_PIXEL_FORMAT_RGBA_8888, {0xFF0000FF, 0xFFFF0000}, HAL_PIXEL_FORMAT_RGBA_8888, {0xFF0000FF, 0xFFFF0000}, 0xFFFFFFFF},
    {"Rgba8888ToBgra8888", HAL_PIXEL_FORMAT_RGBA_8888, {0xFF0000FF, 0xFFFF0000}, HAL_PIXEL_FORMAT_BGRA_8888, {0xFFFF0000, 0xFF0000FF}, 0xFFFFFFFF},
    {"Rgba8888ToRgbx8888", HAL_PIXEL_FORMAT_RGBA_8888, {0xFF0000FF, 0xFFFF0000}, HAL_PIXEL_FORMAT_RGBX_8888, {0x000000FF, 0x00FF0000}, 0x00FFFFFF},
    {"Rgba8888ToRgb565", HAL_PIXEL_FORMAT_RGBA_8888, {0xFF0000FF, 0xFFFF0000}, HAL_PIXEL_FORMAT_RGB_565, {0xF800, 0x001F}, 0xFFFF},
    {"Rgba8888ToRgb888", HAL_PIXEL_FORMAT_RGBA_8888, {0xFF0000FF, 0xFFFF0000}, HAL_PIXEL_FORMAT_RGB_888, {0x0000FF, 0xFF0000}, 0xFFFFFF},
    {"Bgra8888ToRgba8888", HAL_PIXEL_FORMAT_BGRA_8888, {0xFFFF0000, 0xFF0000FF}, HAL_PIXEL_FORMAT_RGBA_8888, {0xFF0000FF, 0xFFFF0000}, 0xFFFFFFFF},
    {"Rgbx8888ToRgba8888", HAL_PIXEL_FORMAT_RGBX_8888, {0x000000FF, 0x00FF0000}, HAL_PIXEL_FORMAT_RGBA_8888, {0xFF0000FF, 0xFFFF0000}, 0xFFFFFFFF},
    {"Rgb565ToRgba8888", HAL_PIXEL_FORMAT_RGB_565, {0xF800, 0x001F}, HAL_PIXEL_FORMAT_RGBA_8888, {0xFF0000FF, 0xFFFF0000}, 0xFFFFFFFF},
    {"Rgb565ToBgra8888", HAL_PIXEL_FORMAT_RGB_565, {0xF800, 0x001F}, HAL_PIXEL_FORMAT_BGRA_8888, {0xFFFF0000, 0xFF0000FF}, 0xFFFFFFFF},
    // clang-format on
};

// Rows are named by their name alone, in test names as in failure messages.
void PrintTo(const FormatCase& c, std::ostream* os)
{
    *os << c.name;
}

class CopybitFormats : public CopybitDevice, public ::testing::WithParamInterface<FormatCase> {};

} // namespace

TEST_P(CopybitFormats, ConvertsRedAndBlue)
{
    const FormatCase& c = GetParam();
    TestBuffer src(2, 1, c.src_format, Backing::kAshmem);
    TestBuffer dst(2, 1, c.dst_format, Backing::kAshmem);
    src.set_pixel(0, 0, c.src[0]);
    src.set_pixel(1, 0, c.src[1]);
    copybit_image_t s = src.image(), d = dst.image();
    ListRegion region({{0, 0, 2, 1}});
    ASSERT_EQ(0, dev_->blit(dev_, &d, &s, &region.region));
    EXPECT_EQ(c.dst[0], dst.pixel(0, 0) & c.mask);
    EXPECT_EQ(c.dst[1], dst.pixel(1, 0) & c.mask);
}

INSTANTIATE_TEST_SUITE_P(Cases, CopybitFormats, ::testing::ValuesIn(kFormatCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Formats the engine cannot draw, and records that would take it outside an image, are
// refused with a negative result and leave the destination untouched.
TEST_F(CopybitDevice, RendererRefusesWhatItCannotDraw)
{
    struct Refusal {
        const char* name;
        int src_format, dst_format;
        copybit_rect_t src_rect;
    };
    const Refusal cases[] = {
        {"Rgba4444Destination", HAL_PIXEL_FORMAT_RGBA_8888, HAL_PIXEL_FORMAT_RGBA_4444, {0, 0, 4, 4}},
        {"YuvSource", HAL_PIXEL_FORMAT_YCbCr_420_SP, HAL_PIXEL_FORMAT_RGBA_8888, {0, 0, 4, 4}},
        {"SourceRectOutsideImage", HAL_PIXEL_FORMAT_RGBA_8888, HAL_PIXEL_FORMAT_RGBA_8888, {0, 0, 8, 8}},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.name);
        tavrin_test::LogCapture log;
        qmx2d_test::reset();
        qmx2d_test::set_mode(qmx2d_test::Mode::kDrawAndRecord);
        TestBuffer src(4, 4, c.src_format, Backing::kPlainMemory);
        TestBuffer dst(4, 4, c.dst_format, Backing::kPlainMemory);
        paint(src);
        dst.fill(kMarker);
        copybit_image_t s = src.image(), d = dst.image();
        const copybit_rect_t dst_rect = {0, 0, 4, 4};
        ListRegion region({dst_rect});
        EXPECT_EQ(-EINVAL, dev_->stretch(dev_, &d, &s, &dst_rect, &c.src_rect, &region.region));
        const auto calls = qmx2d_test::render_calls();
        ASSERT_EQ(1u, calls.size());
        EXPECT_EQ(-EINVAL, calls[0].result);
        EXPECT_EQ(kMarker & ((1ull << (8 * dst.bytes_per_pixel)) - 1), dst.pixel(0, 0));
    }
}

// Ordered dithering into 16 bits spreads a colour between the two nearest levels.
TEST_F(CopybitDevice, DitheringSpreadsBetweenLevels)
{
    TestBuffer src(8, 8, HAL_PIXEL_FORMAT_RGBA_8888, Backing::kPlainMemory);
    TestBuffer plain(8, 8, HAL_PIXEL_FORMAT_RGB_565, Backing::kPlainMemory);
    TestBuffer dithered(8, 8, HAL_PIXEL_FORMAT_RGB_565, Backing::kPlainMemory);
    src.fill(rgba(0x90, 0x90, 0x90)); // 17.5 on the 5-bit scale of red and blue
    copybit_image_t s = src.image(), d1 = plain.image(), d2 = dithered.image();
    ListRegion one({{0, 0, 8, 8}}), two({{0, 0, 8, 8}});
    ASSERT_EQ(0, dev_->blit(dev_, &d1, &s, &one.region));
    ASSERT_EQ(0, dev_->set_parameter(dev_, COPYBIT_DITHER, COPYBIT_ENABLE));
    ASSERT_EQ(0, dev_->blit(dev_, &d2, &s, &two.region));

    const int level = static_cast<int>(plain.pixel(0, 0) >> 11); // red, 5 bits
    int moved = 0;
    for (uint32_t y = 0; y < 8; y++)
        for (uint32_t x = 0; x < 8; x++) {
            EXPECT_EQ(level, static_cast<int>(plain.pixel(x, y) >> 11));
            const int red = static_cast<int>(dithered.pixel(x, y) >> 11);
            EXPECT_LE(abs(red - level), 1) << "pixel " << x << "," << y;
            moved += red != level;
        }
    // About half of the block takes the other level.
    EXPECT_GT(moved, 16);
    EXPECT_LT(moved, 48);
}
