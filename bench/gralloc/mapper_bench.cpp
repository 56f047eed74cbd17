// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// Cost of the mapper and the framebuffer device on the simulated board: a lock and unlock of a
// mapped buffer, for writing and for reading, beside the bare pair of compare-and-swaps it
// contains, a post by copy beside a memcpy of one screen between shared mappings, and a page
// flip beside the driver's pan and vertical-sync wait alone (immediate).
#include <cutils/atomic.h>
#include <gralloc/gralloc_handle.h>
#include <hardware/fb.h>
#include <hardware/gralloc.h>
#include <simkernel/framebuffer.h>
#include <simkernel/simkernel.h>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <linux/fb.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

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

// A software lock and its unlock on a buffer already mapped here, every call checked. A write
// lock records the writer's thread id and its unlock checks it; a read lock does neither.
void BM_LockUnlockMapped(benchmark::State& state, int usage)
{
    const Board* b = board();
    buffer_handle_t h = b ? alloc(b, GRALLOC_USAGE_SW_WRITE_OFTEN) : nullptr;
    void* vaddr = nullptr;
    if (!h || b->mapper->lock(b->mapper, h, usage, 0, 0, 1, 1, &vaddr) != 0 || b->mapper->unlock(b->mapper, h) != 0) {
        state.SkipWithError("no mapped buffer");
        return;
    }
    const void* const mapped = vaddr;
    for (auto _ : state) {
        const int locked = b->mapper->lock(b->mapper, h, usage, 0, 0, 1, 1, &vaddr);
        benchmark::DoNotOptimize(vaddr);
        if (locked | b->mapper->unlock(b->mapper, h)) {
            state.SkipWithError("a lock or unlock failed");
            break;
        }
    }
    if (vaddr != mapped)
        state.SkipWithError("a lock gave another address");
    b->gpu->free(b->gpu, h);
}
BENCHMARK_CAPTURE(BM_LockUnlockMapped, write, GRALLOC_USAGE_SW_WRITE_OFTEN);
BENCHMARK_CAPTURE(BM_LockUnlockMapped, read, GRALLOC_USAGE_SW_READ_OFTEN);

// The two compare-and-swaps alone, on a word of the same kind, each checked like the calls above.
void BM_BareCompareAndSwapPair(benchmark::State& state)
{
    volatile int32_t word = 0x40000000;
    for (auto _ : state) {
        const int locked = android_atomic_cmpxchg(0x40000000, static_cast<int32_t>(0xC0000001u), &word);
        if (locked | android_atomic_cmpxchg(static_cast<int32_t>(0xC0000001u), 0x40000000, &word)) {
            state.SkipWithError("a swap failed");
            break;
        }
    }
    benchmark::DoNotOptimize(word);
}
BENCHMARK(BM_BareCompareAndSwapPair);

constexpr size_t kScreenBytes = 320 * 480 * 2;

// The framebuffer memory as this process sees it through the driver: what was shown.
uint8_t* screen_memory()
{
    static uint8_t* memory = [] {
        int fd = open("/dev/graphics/fb0", O_RDWR | O_CLOEXEC);
        void* m = fd < 0 ? MAP_FAILED : mmap(nullptr, 2 * kScreenBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (fd >= 0)
            close(fd);
        return m == MAP_FAILED ? static_cast<uint8_t*>(nullptr) : static_cast<uint8_t*>(m);
    }();
    return memory;
}

// A post of a screen-sized buffer that is not a slot: one screen copied, and seen on screen.
void BM_PostCopy(benchmark::State& state)
{
    const Board* b = board();
    buffer_handle_t h = b ? alloc(b, GRALLOC_USAGE_HW_TEXTURE) : nullptr;
    uint8_t* screen = screen_memory();
    if (!h || !screen) {
        state.SkipWithError("no buffer");
        return;
    }
    auto* pixels =
        reinterpret_cast<uint8_t*>(static_cast<intptr_t>(reinterpret_cast<const private_handle_t*>(h)->base));
    memset(pixels, 0x3C, kScreenBytes);
    memset(screen, 0, kScreenBytes);
    for (auto _ : state) {
        if (b->fb->post(b->fb, h) != 0) {
            state.SkipWithError("post failed");
            break;
        }
    }
    if (memcmp(screen, pixels, kScreenBytes) != 0)
        state.SkipWithError("the screen does not show the buffer");
    state.SetBytesProcessed(state.iterations() * int64_t(kScreenBytes));
    b->gpu->free(b->gpu, h);
}
BENCHMARK(BM_PostCopy);

// memcpy of one screen between two page-aligned mappings of shared memory, the kind a post
// copies between.
void BM_MemcpyScreen(benchmark::State& state)
{
    uint8_t* ends[2] = {};
    for (auto& end : ends) {
        int fd = memfd_create("screen", MFD_CLOEXEC);
        void* m = fd < 0 || ftruncate(fd, kScreenBytes) < 0
                      ? MAP_FAILED
                      : mmap(nullptr, kScreenBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (fd >= 0)
            close(fd);
        if (m == MAP_FAILED) {
            state.SkipWithError("no shared memory");
            return;
        }
        end = static_cast<uint8_t*>(m);
    }
    memset(ends[0], 0x3C, kScreenBytes);
    for (auto _ : state) {
        memcpy(ends[1], ends[0], kScreenBytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * int64_t(kScreenBytes));
    for (uint8_t* end : ends)
        munmap(end, kScreenBytes);
}
BENCHMARK(BM_MemcpyScreen);

// Page flips between the two slots: per post one pan and one (immediate) vertical-sync wait,
// and not a byte copied: the first screen keeps what its slot holds.
void BM_PageFlip(benchmark::State& state)
{
    const Board* b = board();
    buffer_handle_t slots[2] = {b ? alloc(b, GRALLOC_USAGE_HW_FB) : nullptr,
                                b ? alloc(b, GRALLOC_USAGE_HW_FB) : nullptr};
    uint8_t* screen = screen_memory();
    if (!slots[0] || !slots[1] || !screen) {
        state.SkipWithError("no slots");
        return;
    }
    memset(screen, 0x11, kScreenBytes);
    memset(screen + kScreenBytes, 0x22, kScreenBytes);
    const simk::FramebufferReading before = simk::framebuffer_reading();
    int i = 0;
    for (auto _ : state) {
        if (b->fb->post(b->fb, slots[i ^= 1]) != 0) {
            state.SkipWithError("a post failed");
            break;
        }
    }
    const simk::FramebufferReading after = simk::framebuffer_reading();
    const int64_t posts = static_cast<int64_t>(state.iterations());
    if (after.pans - before.pans != posts || after.vsync_waits - before.vsync_waits != posts)
        state.SkipWithError("not one pan and one vertical-sync wait per post");
    for (size_t k = 0; k < kScreenBytes; k++)
        if (screen[k] != 0x11 || screen[kScreenBytes + k] != 0x22) {
            state.SkipWithError("a page flip copied");
            break;
        }
    for (buffer_handle_t s : slots)
        b->gpu->free(b->gpu, s);
}
BENCHMARK(BM_PageFlip);

// The driver's part of a page flip alone: a pan to the other screen and a vertical-sync wait.
void BM_PanAndVsync(benchmark::State& state)
{
    const Board* b = board();
    int fd = b ? open("/dev/graphics/fb0", O_RDWR | O_CLOEXEC) : -1;
    fb_var_screeninfo var = {};
    if (fd < 0 || ioctl(fd, FBIOGET_VSCREENINFO, &var) != 0) {
        state.SkipWithError("no display");
        if (fd >= 0)
            close(fd);
        return;
    }
    const simk::FramebufferReading before = simk::framebuffer_reading();
    uint32_t crtc = 0;
    for (auto _ : state) {
        var.yoffset = var.yoffset ? 0 : var.yres;
        var.activate = FB_ACTIVATE_VBL;
        if ((ioctl(fd, FBIOPAN_DISPLAY, &var) | ioctl(fd, FBIO_WAITFORVSYNC, &crtc)) != 0) {
            state.SkipWithError("a pan or wait failed");
            break;
        }
    }
    const simk::FramebufferReading after = simk::framebuffer_reading();
    if (after.pans - before.pans != static_cast<int64_t>(state.iterations()))
        state.SkipWithError("a pan was refused");
    close(fd);
}
BENCHMARK(BM_PanAndVsync);

} // namespace

BENCHMARK_MAIN();
