// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// Blit and stretch: the clip-region walk, the rectangle mapping and the calls into the engine.
#include "copybit_priv.h"

#include <log/log.h>

#include <errno.h>

#include <algorithm>

namespace {

void clamp_to(copybit_rect_t* clip, int width, int height)
{
    clip->l = std::max(clip->l, 0);
    clip->t = std::max(clip->t, 0);
    clip->r = std::min(clip->r, width);
    clip->b = std::min(clip->b, height);
}

} // namespace

int blit_copybit(copybit_device_t* dev, const copybit_image_t* dst, const copybit_image_t* src,
                 const copybit_region_t* region)
{
    if (!dst || !src)
        return -EINVAL;
    const copybit_rect_t dst_rect = {0, 0, static_cast<int>(dst->w), static_cast<int>(dst->h)};
    const copybit_rect_t src_rect = {0, 0, static_cast<int>(src->w), static_cast<int>(src->h)};
    return stretch_copybit(dev, dst, src, &dst_rect, &src_rect, region);
}

int stretch_copybit(copybit_device_t* dev, const copybit_image_t* dst, const copybit_image_t* src,
                    const copybit_rect_t* dst_rect, const copybit_rect_t* src_rect, const copybit_region_t* region)
{
    auto* ctx = reinterpret_cast<copybit_context_t*>(dev);
    if (!ctx || !dst || !src || !dst_rect || !src_rect || !region || !dst->handle || !src->handle)
        return -EINVAL;
    const int width = static_cast<int>(dst->w);
    const int height = static_cast<int>(dst->h);

    _qmx_img src_img, dst_img;
    if (int err = describe_image(*src, &src_img))
        return err;
    if (int err = describe_image(*dst, &dst_img))
        return err;
    copybit_rect_t clip;
    while (region->next(region, &clip)) {
        clamp_to(&clip, width, height);
        _qmx_rect d, s;
        if (!compute_render_rects(ctx->render_flags, *dst_rect, *src_rect, clip, &d, &s))
            continue;

        Qmx2DRender* render = Qmx2DRender::Get2DRender();
        if (!render) {
            __android_log_print(ANDROID_LOG_WARN, kLogTag, "stretch_copybit::render == NULL");
            return -EINVAL;
        }
        render->SetFlags(ctx->alpha, ctx->render_flags);
        if (render->Render(&src_img, &s, &dst_img, &d) < 0) {
            __android_log_print(ANDROID_LOG_WARN, kLogTag, "stretch_copybit::run_render fail");
            return -EINVAL;
        }
    }
    return 0;
}

// Offsets into the source are worked out relative to src_rect, scaled, mirrored inside
// src_rect for the flips, and only then moved to its origin: that way a stretch from part of
// a buffer reads exactly that part, whatever the transform.
bool compute_render_rects(uint8_t render_flags, const copybit_rect_t& dst_rect, const copybit_rect_t& src_rect,
                          const copybit_rect_t& clip, _qmx_rect* d, _qmx_rect* s)
{
    const int L = std::max(dst_rect.l, clip.l);
    const int T = std::max(dst_rect.t, clip.t);
    const int R = std::min(dst_rect.r, clip.r);
    const int B = std::min(dst_rect.b, clip.b);
    // Nothing to draw; this also keeps a destination of zero width or height from being a
    // divisor below, since d is never larger than dst_rect. Edges of any value are compared as
    // they are, so no difference can wrap into a positive width.
    if (R <= L || B <= T)
        return false;

    // Unsigned 32-bit arithmetic: products wrap modulo 2^32 and divisions truncate. Every
    // difference below is of an edge and one it does not pass, so it is exact as an unsigned
    // 32-bit value, however far apart the edges lie.
    const auto diff = [](int a, int b) { return static_cast<uint32_t>(a) - static_cast<uint32_t>(b); };
    *d = {L, T, static_cast<int32_t>(diff(R, L)), static_cast<int32_t>(diff(B, T))};
    uint32_t x, y, w, h, horizontal, vertical;
    if (render_flags & COPYBIT_TRANSFORM_ROT_90) {
        // The source's columns run down the destination, its rows from right to left.
        x = diff(T, dst_rect.t);
        y = diff(dst_rect.r, R);
        w = diff(B, T);
        h = diff(R, L);
        horizontal = diff(dst_rect.b, dst_rect.t);
        vertical = diff(dst_rect.r, dst_rect.l);
    } else {
        x = diff(L, dst_rect.l);
        y = diff(T, dst_rect.t);
        w = diff(R, L);
        h = diff(B, T);
        horizontal = diff(dst_rect.r, dst_rect.l);
        vertical = diff(dst_rect.b, dst_rect.t);
    }
    const uint32_t sw = diff(src_rect.r, src_rect.l);
    if (sw != horizontal) {
        x = x * sw / horizontal;
        w = w * sw / horizontal;
    }
    const uint32_t sh = diff(src_rect.b, src_rect.t);
    if (sh != vertical) {
        y = y * sh / vertical;
        h = h * sh / vertical;
    }
    if (render_flags & COPYBIT_TRANSFORM_FLIP_V)
        y = sh - y - h;
    if (render_flags & COPYBIT_TRANSFORM_FLIP_H)
        x = sw - x - w;

    *s = {static_cast<int32_t>(static_cast<uint32_t>(src_rect.l) + x),
          static_cast<int32_t>(static_cast<uint32_t>(src_rect.t) + y), static_cast<int32_t>(w),
          static_cast<int32_t>(h)};
    return true;
}
