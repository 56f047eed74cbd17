// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// Cost of a pmem buffer's allocation and release on the simulated board, beside the zero fill
// of the same size that it contains, and of the sub-allocator at growing list lengths.
#include "allocator.h"

#include <hardware/gralloc.h>
#include <simkernel/pmem.h>
#include <simkernel/simkernel.h>

#include <benchmark/benchmark.h>

#include <string.h>

#include <random>
#include <vector>

namespace {

alloc_device_t* open_gpu()
{
    static alloc_device_t* gpu = [] {
        simk::reset();
        simk::configure_pmem({64u << 20});
        const hw_module_t* module = nullptr;
        alloc_device_t* dev = nullptr;
        if (hw_get_module(GRALLOC_HARDWARE_MODULE_ID, &module) != 0 || gralloc_open(module, &dev) != 0)
            return static_cast<alloc_device_t*>(nullptr);
        return dev;
    }();
    return gpu;
}

// A w x w RGB 565 buffer for the hardware renderer: a block, a descriptor, two driver
// requests, the zero fill and a handle; then all of it given back.
void BM_PmemAllocFree(benchmark::State& state)
{
    alloc_device_t* gpu = open_gpu();
    if (!gpu) {
        state.SkipWithError("no gralloc module");
        return;
    }
    const int w = static_cast<int>(state.range(0));
    for (auto _ : state) {
        buffer_handle_t handle = nullptr;
        int stride = 0;
        if (gpu->alloc(gpu, w, w, 4, GRALLOC_USAGE_HW_RENDER, &handle, &stride) != 0) {
            state.SkipWithError("allocation failed");
            return;
        }
        gpu->free(gpu, handle);
    }
    state.SetBytesProcessed(state.iterations() * int64_t(w) * w * 2);
}
BENCHMARK(BM_PmemAllocFree)->Arg(64)->Arg(320)->Arg(1024);

// The zero fill alone, of the same page-rounded size, in shared memory of the same kind.
void BM_ZeroFill(benchmark::State& state)
{
    const size_t size = (static_cast<size_t>(state.range(0)) * state.range(0) * 2 + 4095) & ~size_t(4095);
    std::vector<char> memory(size, 1);
    for (auto _ : state) {
        memset(memory.data(), 0, size);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * int64_t(state.range(0)) * state.range(0) * 2);
}
BENCHMARK(BM_ZeroFill)->Arg(64)->Arg(320)->Arg(1024);

// One allocate and one deallocate while `live` blocks of one to four pages are held, with a
// hole after every other one: the request is larger than any hole, so it walks the whole list.
void BM_AllocatorAtLiveChunks(benchmark::State& state)
{
    const int live = static_cast<int>(state.range(0));
    SimpleBestFitAllocator allocator(static_cast<size_t>(live) * 8 * 4096 + (1u << 20));
    std::mt19937 rng(7);
    std::vector<ssize_t> held;
    for (int i = 0; i < live; i++)
        held.push_back(allocator.allocate((rng() % 4 + 1) * 4096));
    for (int i = 0; i < live; i += 2)
        allocator.deallocate(static_cast<size_t>(held[i]));
    for (auto _ : state) {
        ssize_t offset = allocator.allocate(5 * 4096);
        benchmark::DoNotOptimize(offset);
        allocator.deallocate(static_cast<size_t>(offset));
    }
}
BENCHMARK(BM_AllocatorAtLiveChunks)->Arg(10)->Arg(100)->Arg(1000);

} // namespace

BENCHMARK_MAIN();
