// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// Cost of a pmem buffer's allocation and release on the simulated board, beside the zero fill
// and the driver requests it contains, and of the sub-allocator's allocation and release,
// each timed alone, at growing list lengths.
#include "gralloc_allocator.h"

#include <board/pmem.h>
#include <hardware/gralloc.h>
#include <simkernel/pmem.h>
#include <simkernel/simkernel.h>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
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

// What a pmem buffer cannot do without, on the same simulated driver: the zero fill of the
// same page-rounded size in the region's shared memory, and the kernel calls a buffer's life
// makes (a file opened, connected to a master, a range mapped and unmapped, the file closed).
void BM_PmemBaseline(benchmark::State& state)
{
    if (!open_gpu()) {
        state.SkipWithError("no gralloc module");
        return;
    }
    const size_t size = (static_cast<size_t>(state.range(0)) * state.range(0) * 2 + 4095) & ~size_t(4095);
    const int master = open("/dev/pmem", O_RDWR | O_CLOEXEC);
    void* memory = master < 0 ? MAP_FAILED : mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, master, 0);
    if (memory == MAP_FAILED) {
        state.SkipWithError("no pmem region");
        if (master >= 0)
            close(master);
        return;
    }
    pmem_region range = {0, static_cast<unsigned long>(size)};
    for (auto _ : state) {
        int fd = open("/dev/pmem", O_RDWR | O_CLOEXEC);
        if (fd < 0 || ioctl(fd, PMEM_CONNECT, master) != 0 || ioctl(fd, PMEM_MAP, &range) != 0) {
            state.SkipWithError("the driver refused a request");
            break;
        }
        memset(memory, 0, size);
        benchmark::ClobberMemory();
        ioctl(fd, PMEM_UNMAP, &range);
        close(fd);
    }
    state.SetBytesProcessed(state.iterations() * int64_t(state.range(0)) * state.range(0) * 2);
    munmap(memory, size);
    close(master);
}
BENCHMARK(BM_PmemBaseline)->Arg(64)->Arg(320)->Arg(1024);

// An allocator holding `live` blocks of one to four pages, with a hole after every other one;
// the request of five pages is larger than any hole, so it walks the whole list.
class LiveChunks {
public:
    explicit LiveChunks(int live) : allocator_(static_cast<size_t>(live) * 8 * 4096 + (1u << 20))
    {
        std::mt19937 rng(7);
        std::vector<ssize_t> held;
        for (int i = 0; i < live; i++)
            held.push_back(allocator_.allocate((rng() % 4 + 1) * 4096));
        for (int i = 0; i < live; i += 2)
            allocator_.deallocate(static_cast<size_t>(held[i]));
    }
    SimpleBestFitAllocator& allocator() { return allocator_; }

private:
    SimpleBestFitAllocator allocator_;
};

constexpr size_t kRequest = 5 * 4096; /* bytes */

// Times one of the two calls alone; the other, which restores the list, runs untimed.
double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_AllocatorAllocate(benchmark::State& state)
{
    LiveChunks chunks(static_cast<int>(state.range(0)));
    SimpleBestFitAllocator& allocator = chunks.allocator();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        ssize_t offset = allocator.allocate(kRequest);
        state.SetIterationTime(seconds_since(start));
        if (offset < 0) {
            state.SkipWithError("no block");
            break;
        }
        allocator.deallocate(static_cast<size_t>(offset));
    }
}
BENCHMARK(BM_AllocatorAllocate)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000)->UseManualTime();

void BM_AllocatorFree(benchmark::State& state)
{
    LiveChunks chunks(static_cast<int>(state.range(0)));
    SimpleBestFitAllocator& allocator = chunks.allocator();
    for (auto _ : state) {
        ssize_t offset = allocator.allocate(kRequest);
        if (offset < 0) {
            state.SkipWithError("no block");
            break;
        }
        const auto start = std::chrono::steady_clock::now();
        ssize_t freed = allocator.deallocate(static_cast<size_t>(offset));
        state.SetIterationTime(seconds_since(start));
        if (freed != 0) {
            state.SkipWithError("not freed");
            break;
        }
    }
}
BENCHMARK(BM_AllocatorFree)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000)->UseManualTime();

} // namespace

BENCHMARK_MAIN();
