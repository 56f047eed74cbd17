// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// Cost of the mapper and the framebuffer device on the simulated board: a lock and unlock of a
// mapped buffer beside the bare pair of compare-and-swaps it contains, a post by copy beside a
// memcpy of one screen, and a page flip with the vertical sync immediate.
#include <cutils/atomic.h>
#include <hardware/fb.h>
#include <hardware/gralloc.h>
#include <simkernel/framebuffer.h>
#include <simkernel/simkernel.h>

#include <benchmark/benchmark.h>

#include <string.h>

#include <vector>

namespace {

struct Board {
    gralloc_module_t* mapper = nullptr;
    alloc_device_t* gpu = nullptr;
    framebuffer_device_t* fb = nullptr;
};

// The module and its devices on a 320 x 480 RGB 565 panel with two screens and no pacing.
const Board* board()
{
    static Board* b = [] {
        simk::reset();
        simk::FramebufferConfig display;
        display.yres_virtual = 2 * display.yres;
        display.refresh_hz = 0;
        simk::configure_framebuffer(display);
        const hw_module_t* module = nullptr;
        auto* made = new Board;
        if (hw_get_module(GRALLOC_HARDWARE_MODULE_ID, &module) != 0 || gralloc_open(module, &made->gpu) != 0 ||
            framebuffer_open(module, &made->fb) != 0)
            return static_cast<Board*>(nullptr);
        made->mapper = reinterpret_cast<gralloc_module_t*>(const_cast<hw_module_t*>(module));
        return made;
    }();
    return b;
}

buffer_handle_t alloc(const Board* b, int usage)
{
    buffer_handle_t handle = nullptr;
    int stride = 0;
    if (b->gpu->alloc(b->gpu, static_cast<int>(b->fb->width), static_cast<int>(b->fb->height), 4, usage, &handle,
                      &stride) != 0)
        return nullptr;
    return handle;
}

// A software write lock and its unlock on a buffer already mapped here.
void BM_LockUnlockMapped(benchmark::State& state)
{
    const Board* b = board();
    buffer_handle_t h = b ? alloc(b, GRALLOC_USAGE_SW_WRITE_OFTEN) : nullptr;
    void* vaddr = nullptr;
    if (!h || b->mapper->lock(b->mapper, h, GRALLOC_USAGE_SW_WRITE_OFTEN, 0, 0, 1, 1, &vaddr) != 0 ||
        b->mapper->unlock(b->mapper, h) != 0) {
        state.SkipWithError("no mapped buffer");
        return;
    }
    for (auto _ : state) {
        b->mapper->lock(b->mapper, h, GRALLOC_USAGE_SW_WRITE_OFTEN, 0, 0, 1, 1, &vaddr);
        benchmark::DoNotOptimize(vaddr);
        b->mapper->unlock(b->mapper, h);
    }
    b->gpu->free(b->gpu, h);
}
BENCHMARK(BM_LockUnlockMapped);

// The two compare-and-swaps alone, on a word of the same kind.
void BM_BareCompareAndSwapPair(benchmark::State& state)
{
    volatile int32_t word = 0x40000000;
    for (auto _ : state) {
        android_atomic_cmpxchg(0x40000000, static_cast<int32_t>(0xC0000001u), &word);
        android_atomic_cmpxchg(static_cast<int32_t>(0xC0000001u), 0x40000000, &word);
    }
    benchmark::DoNotOptimize(word);
}
BENCHMARK(BM_BareCompareAndSwapPair);

// A post of a screen-sized buffer that is not a slot: one screen copied.
void BM_PostCopy(benchmark::State& state)
{
    const Board* b = board();
    buffer_handle_t h = b ? alloc(b, GRALLOC_USAGE_HW_TEXTURE) : nullptr;
    if (!h) {
        state.SkipWithError("no buffer");
        return;
    }
    for (auto _ : state)
        b->fb->post(b->fb, h);
    state.SetBytesProcessed(state.iterations() * int64_t(b->fb->stride) * b->fb->height * 2);
    b->gpu->free(b->gpu, h);
}
BENCHMARK(BM_PostCopy);

// memcpy of one screen between two buffers of the same size.
void BM_MemcpyScreen(benchmark::State& state)
{
    const size_t bytes = 320 * 480 * 2;
    std::vector<char> src(bytes, 1), dst(bytes, 0);
    for (auto _ : state) {
        memcpy(dst.data(), src.data(), bytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * int64_t(bytes));
}
BENCHMARK(BM_MemcpyScreen);

// Page flips between the two slots: a pan, an immediate vertical sync, a hold and a release.
void BM_PageFlip(benchmark::State& state)
{
    const Board* b = board();
    buffer_handle_t slots[2] = {b ? alloc(b, GRALLOC_USAGE_HW_FB) : nullptr, b ? alloc(b, GRALLOC_USAGE_HW_FB) : nullptr};
    if (!slots[0] || !slots[1]) {
        state.SkipWithError("no slots");
        return;
    }
    int i = 0;
    for (auto _ : state)
        b->fb->post(b->fb, slots[i ^= 1]);
    for (buffer_handle_t s : slots)
        b->gpu->free(b->gpu, s);
}
BENCHMARK(BM_PageFlip);

} // namespace

BENCHMARK_MAIN();
