// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// The 2D engine's pixel work: reaches both images, then one pixman composite per rectangle.
#include "qmx2d_compose.h"
#include "qmx2d_memory.h"

#include <hardware/graphics.h>
#include <log/log.h>

#include <errno.h>
#include <pixman.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <tuple>
#include <utility>

namespace qmx2d {
namespace {

constexpr char kTag[] = "qmx2drender";
constexpr uint32_t kMaxExtent = 32767; /* pixels, the first width or height not drawn */

struct Format {
    uint32_t code; /* platform pixel format */
    pixman_format_code_t pixman;
    uint32_t bytes_per_pixel;
};

// The platform names formats by their byte order in memory; pixman names them by the bits of
// a little-endian word, so RGBA in memory is pixman's ABGR.
constexpr Format kFormats[] = {
    {HAL_PIXEL_FORMAT_RGBA_8888, PIXMAN_a8b8g8r8, 4}, {HAL_PIXEL_FORMAT_RGBX_8888, PIXMAN_x8b8g8r8, 4},
    {HAL_PIXEL_FORMAT_RGB_888, PIXMAN_b8g8r8, 3},     {HAL_PIXEL_FORMAT_RGB_565, PIXMAN_r5g6b5, 2},
    {HAL_PIXEL_FORMAT_BGRA_8888, PIXMAN_a8r8g8b8, 4},
};

const Format* find_format(uint32_t code)
{
    for (const Format& f : kFormats)
        if (f.code == code)
            return &f;
    return nullptr;
}

// Rows are padded to 4 bytes, as the allocator lays buffers out and as pixman requires.
uint64_t row_pitch(const _qmx_img& img, const Format& f) /* bytes */
{
    return (uint64_t{img.width} * f.bytes_per_pixel + 3) & ~uint64_t{3};
}

bool inside(const _qmx_rect& r, const _qmx_img& img)
{
    return r.x >= 0 && r.y >= 0 && r.w >= 0 && r.h >= 0 && int64_t{r.x} + r.w <= int64_t{img.width} &&
           int64_t{r.y} + r.h <= int64_t{img.height};
}

// One side of the source rectangle that scaling truncated to nothing: the nearest line is
// sampled, as a scaler would, the one the reading starts from (a flip reads from the far edge
// of the side), kept inside the image.
void widen(int32_t* origin, int32_t* size, uint32_t extent, bool flipped)
{
    if (*size != 0)
        return;
    int64_t line = flipped ? int64_t{*origin} - 1 : *origin;
    line = std::min<int64_t>(std::max<int64_t>(line, 0), int64_t{extent} - 1);
    *origin = static_cast<int32_t>(line);
    *size = 1;
}

void refuse_rect(const char* which, const _qmx_rect& r, const _qmx_img& img)
{
    __android_log_print(ANDROID_LOG_ERROR, kTag, "Render: %s rectangle {%d, %d, %d, %d} outside the %ux%u image", which,
                        r.x, r.y, r.w, r.h, img.width, img.height);
}

struct ImageUnref {
    void operator()(pixman_image_t* image) const { pixman_image_unref(image); }
};
using Image = std::unique_ptr<pixman_image_t, ImageUnref>;

Image wrap(const _qmx_img& img, const Format& f, const Pixels& pixels)
{
    return Image(pixman_image_create_bits(f.pixman, static_cast<int>(img.width), static_cast<int>(img.height),
                                          pixels.data(), static_cast<int>(row_pitch(img, f))));
}

void multiply(pixman_f_transform* m, double a, double b, double c, double d, double e, double f)
{
    pixman_f_transform step;
    pixman_f_transform_init_identity(&step);
    step.m[0][0] = a;
    step.m[0][1] = b;
    step.m[0][2] = c;
    step.m[1][0] = d;
    step.m[1][1] = e;
    step.m[1][2] = f;
    pixman_f_transform_multiply(m, &step, m);
}

// Maps destination positions, relative to the destination rectangle, to source positions:
// scale to the rotated source's size, undo the clockwise rotation, undo the flips, then move
// to the source rectangle.
pixman_transform source_transform(const _qmx_rect& s, const _qmx_rect& d, uint8_t flags)
{
    const bool rotated = flags & Qmx2DRender::kRot90;
    const double rotated_w = rotated ? s.h : s.w;
    const double rotated_h = rotated ? s.w : s.h;

    pixman_f_transform m;
    pixman_f_transform_init_identity(&m);
    multiply(&m, rotated_w / d.w, 0, 0, 0, rotated_h / d.h, 0);
    if (rotated)
        multiply(&m, 0, 1, 0, -1, 0, s.h);
    if (flags & Qmx2DRender::kFlipH)
        multiply(&m, -1, 0, s.w, 0, 1, 0);
    if (flags & Qmx2DRender::kFlipV)
        multiply(&m, 1, 0, 0, 0, -1, s.h);
    multiply(&m, 1, 0, s.x, 0, 1, s.y);

    pixman_transform t;
    pixman_transform_from_pixman_f_transform(&t, &m);
    return t;
}

} // namespace

int compose(const _qmx_img& src, const _qmx_rect& src_rect, const _qmx_img& dst, const _qmx_rect& dst_rect,
            uint8_t alpha, uint8_t flags)
{
    const Format* src_format = find_format(src.format);
    const Format* dst_format = find_format(dst.format);
    for (const auto& [img, format] : {std::pair{&src, src_format}, std::pair{&dst, dst_format}})
        if (!format) {
            __android_log_print(ANDROID_LOG_ERROR, kTag, "Render: pixel format %u not supported", img->format);
            return -EINVAL;
        }
    if (!inside(dst_rect, dst)) {
        refuse_rect("destination", dst_rect, dst);
        return -EINVAL;
    }
    if (dst_rect.w == 0 || dst_rect.h == 0)
        return 0;
    // An image without a pixel has no line to sample either.
    if (!inside(src_rect, src) || src.width == 0 || src.height == 0) {
        refuse_rect("source", src_rect, src);
        return -EINVAL;
    }
    _qmx_rect s = src_rect;
    widen(&s.x, &s.w, src.width, flags & Qmx2DRender::kFlipH);
    widen(&s.y, &s.h, src.height, flags & Qmx2DRender::kFlipV);
    // pixman composites nothing, silently, over 32,767 pixels or more in either direction.
    for (const _qmx_img* img : {&src, &dst})
        if (img->width >= kMaxExtent || img->height >= kMaxExtent) {
            __android_log_print(ANDROID_LOG_ERROR, kTag, "Render: a %ux%u image is too large", img->width, img->height);
            return -EINVAL;
        }

    std::unique_lock<std::mutex> held;
    if (!src.base || !dst.base)
        held = hold_mappings();
    Pixels src_pixels, dst_pixels;
    for (const auto& [pixels, img, format, writable] :
         {std::tuple{&src_pixels, &src, src_format, false}, std::tuple{&dst_pixels, &dst, dst_format, true}}) {
        const int ret = pixels->reach(*img, row_pitch(*img, *format) * img->height, writable);
        if (ret < 0) {
            __android_log_print(ANDROID_LOG_ERROR, kTag,
                                "Render: memory of a %ux%u image (descriptor %d, offset %u) not reached (%s)",
                                img->width, img->height, img->fd, img->offset, strerror(-ret));
            return ret;
        }
    }

    Image src_image = wrap(src, *src_format, src_pixels);
    Image dst_image = wrap(dst, *dst_format, dst_pixels);
    if (!src_image || !dst_image)
        return -ENOMEM;
    pixman_transform t = source_transform(s, dst_rect, flags);
    pixman_image_set_transform(src_image.get(), &t);
    pixman_image_set_filter(src_image.get(), PIXMAN_FILTER_NEAREST, nullptr, 0);
    // Rounding of the fixed-point transform may step just past an edge: repeat the edge pixel.
    pixman_image_set_repeat(src_image.get(), PIXMAN_REPEAT_PAD);
    if (flags & Qmx2DRender::kDither)
        pixman_image_set_dither(dst_image.get(), PIXMAN_DITHER_ORDERED_BAYER_8);

    Image mask;
    pixman_op_t op = PIXMAN_OP_SRC;
    if (alpha != 255) {
        const pixman_color_t plane = {0, 0, 0, static_cast<uint16_t>(alpha * 0x101)};
        mask.reset(pixman_image_create_solid_fill(&plane));
        if (!mask)
            return -ENOMEM;
        op = PIXMAN_OP_OVER;
    }
    pixman_image_composite32(op, src_image.get(), mask.get(), dst_image.get(), 0, 0, 0, 0, dst_rect.x, dst_rect.y,
                             dst_rect.w, dst_rect.h);
    return 0;
}

} // namespace qmx2d
