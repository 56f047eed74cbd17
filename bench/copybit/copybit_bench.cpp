// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// What the blit module costs: its own work per clip rectangle (the render library's own calls
// measured in the same run and taken off), a frame blitted in one rectangle and line by line
// from buffers reached by base address and by descriptor, and a full-screen stretch through the
// module and the render library against the same pixman composite made directly; and the
// system call the render library's check of a kept mapping makes, against the bare cost of any.
#include <gralloc/gralloc_handle.h>
#include <hardware/copybit.h>
#include <hardware/graphics.h>
#include <render2d/qmx2drender_test.h>

#include <benchmark/benchmark.h>
#include <cutils/ashmem.h>
#include <pixman.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <vector>

#include "frame_blit.h"
#include "rect_region.h"
#include "shaped_handle.h"

namespace {

using namespace copybit_bench;

constexpr int kRects = 64; /* clip rectangles per stretch */

// A 2x stretch turned by 90 degrees, as the compositor makes it, into a render library that
// accepts every rectangle at once.
struct ModuleWork {
    ModuleWork()
        : src_memory(size_t{kScreenH / 2} * (kScreenW / 2)), dst_memory(size_t{kScreenW} * kScreenH / 2),
          src_handle(tavrin_test::shaped_handle(-1, static_cast<int>(src_memory.size() * 4))),
          dst_handle(tavrin_test::shaped_handle(-1, static_cast<int>(dst_memory.size() * 4)))
    {
        dev = open_device();
        dev->set_parameter(dev, COPYBIT_ROTATION_DEG, 90);
        src = {kScreenH / 2, kScreenW / 2, HAL_PIXEL_FORMAT_RGBA_8888, src_memory.data(), &src_handle.common};
        dst = {kScreenW, kScreenH, HAL_PIXEL_FORMAT_RGB_565, dst_memory.data(), &dst_handle.common};
    }
    ~ModuleWork() { dev->common.close(&dev->common); }

    std::vector<uint32_t> src_memory, dst_memory;
    private_handle_t src_handle, dst_handle;
    copybit_device_t* dev;
    copybit_image_t src, dst;
    const copybit_rect_t dst_rect = {0, 0, kScreenW, kScreenH};
    const copybit_rect_t src_rect = {0, 0, kScreenH / 2, kScreenW / 2};
};

// The render library's own part of a stretch: the calls the module makes for each rectangle,
// with records made once.
void render_only(const _qmx_img& src, const _qmx_img& dst, const _qmx_rect (&s)[kRects], const _qmx_rect (&d)[kRects])
{
    for (int i = 0; i < kRects; i++) {
        Qmx2DRender* render = Qmx2DRender::Get2DRender();
        render->SetFlags(255, 0x04);
        benchmark::DoNotOptimize(render->Render(&src, &s[i], &dst, &d[i]));
    }
}

void BM_RenderOnlyPerClipRect(benchmark::State& state)
{
    qmx2d_test::reset();
    qmx2d_test::set_mode(qmx2d_test::Mode::kAcceptOnly);
    const _qmx_img img = {};
    _qmx_rect s[kRects] = {}, d[kRects] = {};
    for (auto _ : state)
        render_only(img, img, s, d);
    state.counters["per_rect"] =
        benchmark::Counter(kRects, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    qmx2d_test::reset();
}
BENCHMARK(BM_RenderOnlyPerClipRect);

// The module's walk, checks and record filling: each iteration times a stretch of
// kRects rectangles and the render library's own calls for them, and reports the difference.
void BM_ModuleWorkPerClipRect(benchmark::State& state)
{
    qmx2d_test::reset();
    qmx2d_test::set_mode(qmx2d_test::Mode::kAcceptOnly);
    ModuleWork w;
    const _qmx_img img = {};
    _qmx_rect s[kRects] = {}, d[kRects] = {};
    using Clock = std::chrono::steady_clock;
    double stretch_total = 0, render_total = 0; /* seconds */
    for (auto _ : state) {
        StripRegion region(kRects);
        const auto t0 = Clock::now();
        benchmark::DoNotOptimize(w.dev->stretch(w.dev, &w.dst, &w.src, &w.dst_rect, &w.src_rect, &region.region));
        const auto t1 = Clock::now();
        render_only(img, img, s, d);
        const auto t2 = Clock::now();
        const double stretch = std::chrono::duration<double>(t1 - t0).count();
        const double render = std::chrono::duration<double>(t2 - t1).count();
        stretch_total += stretch;
        render_total += render;
        state.SetIterationTime(stretch - render);
    }
    const double rects = static_cast<double>(state.iterations()) * kRects;
    state.counters["stretch_per_rect_ns"] = stretch_total / rects * 1e9;
    state.counters["render_only_per_rect_ns"] = render_total / rects * 1e9;
    state.counters["module_per_rect_ns"] = (stretch_total - render_total) / rects * 1e9;
    qmx2d_test::reset();
}
BENCHMARK(BM_ModuleWorkPerClipRect)->UseManualTime();

void BM_FrameBlit(benchmark::State& state)
{
    frame_blit(state);
}
BENCHMARK(BM_FrameBlit)->Apply(frame_blit_rows);

// What the render library's check of a kept mapping costs each call and image: the status of
// the descriptor, which tells whether it still names the memory mapped.
void BM_DescriptorStatus(benchmark::State& state)
{
    const int fd = ashmem_create_region("status", 4096);
    if (fd < 0)
        abort();
    struct stat64 st;
    for (auto _ : state) {
        if (fstat64(fd, &st) != 0) {
            state.SkipWithError("fstat failed");
            break;
        }
        benchmark::DoNotOptimize(st.st_ino);
    }
    close(fd);
}
BENCHMARK(BM_DescriptorStatus);

// The least a call into the kernel costs here, whatever it asks: the floor under each check of a
// descriptor above.
void BM_BareSystemCall(benchmark::State& state)
{
    const pid_t parent = getppid();
    for (auto _ : state)
        if (getppid() != parent) {
            state.SkipWithError("the parent changed");
            break;
        }
}
BENCHMARK(BM_BareSystemCall);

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
    private_handle_t src_handle = tavrin_test::shaped_handle(-1, static_cast<int>(s.src_pixels.size() * 4));
    private_handle_t dst_handle = tavrin_test::shaped_handle(-1, static_cast<int>(s.dst_pixels.size() * 4));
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
    pixman_image_t* dst =
        pixman_image_create_bits(PIXMAN_r5g6b5, kScreenW, kScreenH, s.dst_pixels.data(), kScreenW * 2);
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
