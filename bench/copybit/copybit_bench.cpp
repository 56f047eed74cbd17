// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// What the blit module costs: its own work per clip rectangle, and a full-screen stretch
// through the module and the render library against the same pixman composite made directly.
#include <gralloc/gralloc_handle.h>
#include <hardware/copybit.h>
#include <hardware/graphics.h>
#include <render2d/qmx2drender_test.h>

#include <benchmark/benchmark.h>
#include <pixman.h>

#include <stdlib.h>

#include <vector>

#include "rect_region.h"

namespace {

constexpr int kScreenW = 320, kScreenH = 480; /* pixels */
constexpr int kRects = 64;                    /* clip rectangles per stretch */

// A clip region of kRects horizontal strips of the screen, restarted before every walk.
struct StripRegion {
    copybit_region_t region = {&StripRegion::next};
    int index = 0;

    static int next(const copybit_region_t* region, copybit_rect_t* rect)
    {
        auto* self = const_cast<StripRegion*>(reinterpret_cast<const StripRegion*>(region));
        if (self->index == kRects)
            return 0;
        const int strip = kScreenH / kRects;
        *rect = {0, self->index * strip, kScreenW, (self->index + 1) * strip};
        self->index++;
        return 1;
    }
};

copybit_device_t* open_device()
{
    const hw_module_t* module = nullptr;
    hw_device_t* device = nullptr;
    if (hw_get_module(COPYBIT_HARDWARE_MODULE_ID, &module) != 0 ||
        module->methods->open(module, "copybit", &device) != 0)
        abort();
    return reinterpret_cast<copybit_device_t*>(device);
}

private_handle_t plain_handle()
{
    private_handle_t handle = {};
    handle.common = {static_cast<int>(sizeof(native_handle_t)), private_handle_t::kNumFds, private_handle_t::kNumInts, {}};
    handle.fd = -1;
    handle.magic = private_handle_t::kHandleMagic;
    return handle;
}

// The module's walk, mapping and calls, with a render library that accepts every rectangle
// at once: a 2x stretch turned by 90 degrees, as the compositor makes it.
void BM_ModuleWorkPerClipRect(benchmark::State& state)
{
    qmx2d_test::reset();
    qmx2d_test::set_mode(qmx2d_test::Mode::kAcceptOnly);
    copybit_device_t* dev = open_device();
    dev->set_parameter(dev, COPYBIT_ROTATION_DEG, 90);
    private_handle_t src_handle = plain_handle(), dst_handle = plain_handle();
    copybit_image_t src = {kScreenH / 2, kScreenW / 2, HAL_PIXEL_FORMAT_RGBA_8888, nullptr, &src_handle.common};
    copybit_image_t dst = {kScreenW, kScreenH, HAL_PIXEL_FORMAT_RGB_565, nullptr, &dst_handle.common};
    const copybit_rect_t dst_rect = {0, 0, kScreenW, kScreenH};
    const copybit_rect_t src_rect = {0, 0, kScreenH / 2, kScreenW / 2};
    for (auto _ : state) {
        StripRegion region;
        int ret = dev->stretch(dev, &dst, &src, &dst_rect, &src_rect, &region.region);
        benchmark::DoNotOptimize(ret);
    }
    state.counters["per_rect"] =
        benchmark::Counter(kRects, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    dev->common.close(&dev->common);
    qmx2d_test::reset();
}
BENCHMARK(BM_ModuleWorkPerClipRect);

// Source and destination of a full-screen 2x stretch, in plain memory; range(0) is the
// transform (0 or 90 degrees).
struct Stretch {
    explicit Stretch(bool rotated)
        : src_w(rotated ? kScreenH / 2 : kScreenW / 2), src_h(rotated ? kScreenW / 2 : kScreenH / 2),
          src_pixels(static_cast<size_t>(src_w) * src_h, 0xFF336699u),
          dst_pixels(static_cast<size_t>(kScreenW) * kScreenH / 2, 0u)
    {
    }
    const int src_w, src_h;
    std::vector<uint32_t> src_pixels; // RGBA_8888
    std::vector<uint32_t> dst_pixels; // RGB_565, two pixels a word
};

void BM_FullScreenStretchThroughModule(benchmark::State& state)
{
    const bool rotated = state.range(0) != 0;
    qmx2d_test::reset();
    copybit_device_t* dev = open_device();
    dev->set_parameter(dev, COPYBIT_ROTATION_DEG, rotated ? 90 : 0);
    Stretch s(rotated);
    private_handle_t src_handle = plain_handle(), dst_handle = plain_handle();
    copybit_image_t src = {static_cast<uint32_t>(s.src_w), static_cast<uint32_t>(s.src_h), HAL_PIXEL_FORMAT_RGBA_8888,
                           s.src_pixels.data(), &src_handle.common};
    copybit_image_t dst = {kScreenW, kScreenH, HAL_PIXEL_FORMAT_RGB_565, s.dst_pixels.data(), &dst_handle.common};
    const copybit_rect_t dst_rect = {0, 0, kScreenW, kScreenH};
    const copybit_rect_t src_rect = {0, 0, s.src_w, s.src_h};
    for (auto _ : state) {
        RectRegion region(dst_rect);
        if (dev->stretch(dev, &dst, &src, &dst_rect, &src_rect, &region.region) != 0) {
            state.SkipWithError("stretch failed");
            break;
        }
        benchmark::ClobberMemory();
    }
    dev->common.close(&dev->common);
    qmx2d_test::reset();
}
BENCHMARK(BM_FullScreenStretchThroughModule)->Arg(0)->Arg(90);

// The same composite, with the images made once and the transform written out here.
void BM_FullScreenStretchPixmanDirect(benchmark::State& state)
{
    const bool rotated = state.range(0) != 0;
    Stretch s(rotated);
    pixman_image_t* src = pixman_image_create_bits(PIXMAN_a8b8g8r8, s.src_w, s.src_h, s.src_pixels.data(), s.src_w * 4);
    pixman_image_t* dst = pixman_image_create_bits(PIXMAN_r5g6b5, kScreenW, kScreenH, s.dst_pixels.data(), kScreenW * 2);
    pixman_transform t;
    if (rotated) {
        // Destination (u, v) reads source (v / 2, src_h - u / 2): a clockwise quarter turn.
        pixman_transform_init_identity(&t);
        t.matrix[0][0] = 0;
        t.matrix[0][1] = pixman_double_to_fixed(0.5);
        t.matrix[1][0] = pixman_double_to_fixed(-0.5);
        t.matrix[1][1] = 0;
        t.matrix[1][2] = pixman_int_to_fixed(s.src_h);
    } else {
        pixman_transform_init_scale(&t, pixman_double_to_fixed(0.5), pixman_double_to_fixed(0.5));
    }
    pixman_image_set_transform(src, &t);
    pixman_image_set_filter(src, PIXMAN_FILTER_NEAREST, nullptr, 0);
    pixman_image_set_repeat(src, PIXMAN_REPEAT_PAD);
    for (auto _ : state) {
        pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, 0, 0, 0, 0, 0, kScreenW, kScreenH);
        benchmark::ClobberMemory();
    }
    pixman_image_unref(src);
    pixman_image_unref(dst);
}
BENCHMARK(BM_FullScreenStretchPixmanDirect)->Arg(0)->Arg(90);

} // namespace

BENCHMARK_MAIN();
