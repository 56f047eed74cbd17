// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
#include "frame_blit.h"

#include "shaped_handle.h"

#include <hardware/graphics.h>
#include <render2d/qmx2drender_test.h>

#include <cutils/ashmem.h>

#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <vector>

namespace copybit_bench {

// Times the blit module copying a whole frame, with the clip handed over as a region that yields
// horizontal strips one at a time. The module gets only the address of the region member, and this
// iterator casts it back to its StripRegion, so region must stay that struct's first member. Strip
// height is the integer quotient 480 / count, so count must divide 480 for the strips to reach the
// bottom line. A walk is used up once index reaches count, which is why frame_blit builds a new
// region for each blit.
int StripRegion::next(const copybit_region_t* region, copybit_rect_t* rect)
{
    auto* self = const_cast<StripRegion*>(reinterpret_cast<const StripRegion*>(region));
    if (self->index == self->count)
        return 0;
    const int strip = kScreenH / self->count;
    *rect = {0, self->index * strip, kScreenW, (self->index + 1) * strip};
    self->index++;
    return 1;
}

// Aborts instead of returning null, so callers use the result unchecked. The caller owns the
// device and closes it through its common member.
copybit_device_t* open_device()
{
    const hw_module_t* module = nullptr;
    hw_device_t* device = nullptr;
    if (hw_get_module(COPYBIT_HARDWARE_MODULE_ID, &module) != 0 ||
        module->methods->open(module, "copybit", &device) != 0)
        abort();
    return reinterpret_cast<copybit_device_t*>(device);
}

void frame_blit(benchmark::State& state)
{
    const bool by_descriptor = state.range(0) != 0;
    const int strips = static_cast<int>(state.range(1));
    qmx2d_test::reset();
    copybit_device_t* dev = open_device();
    const size_t bytes = size_t{kScreenW} * kScreenH * 2;
    int fds[2] = {-1, -1};
    uint16_t* pixels[2] = {nullptr, nullptr};
    std::vector<uint16_t> plain[2];
    for (int i = 0; i < 2; i++) {
        if (by_descriptor) {
            fds[i] = ashmem_create_region("frame", bytes);
            // A region that could not be created counts as MAP_FAILED too, so one test covers both
            // steps.
            void* p = fds[i] < 0 ? MAP_FAILED : mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fds[i], 0);
            if (p == MAP_FAILED)
                abort();
            pixels[i] = static_cast<uint16_t*>(p);
            memset(p, 0x5A, bytes); // resident, as a drawn buffer is
        } else {
            plain[i].assign(bytes / 2, 0x5A5A);
            pixels[i] = plain[i].data();
        }
    }
    private_handle_t src_handle = tavrin_test::shaped_handle(fds[0], static_cast<int>(bytes));
    private_handle_t dst_handle = tavrin_test::shaped_handle(fds[1], static_cast<int>(bytes));
    // Each image offers one way to its pixels: a null base with a real descriptor, or a base
    // address with descriptor -1.
    copybit_image_t src = {kScreenW, kScreenH, HAL_PIXEL_FORMAT_RGB_565, by_descriptor ? nullptr : pixels[0],
                           &src_handle.common};
    copybit_image_t dst = {kScreenW, kScreenH, HAL_PIXEL_FORMAT_RGB_565, by_descriptor ? nullptr : pixels[1],
                           &dst_handle.common};
    // 320 x 480 x 2 is 307200 bytes, so this is index 153599. It lies in the last strip, so a walk
    // that stops early is noticed.
    const size_t last = bytes / 2 - 1;
    uint16_t value = 0;
    for (auto _ : state) {
        // Consecutive values differ even when the counter wraps from 65535 to 0, so a stale
        // destination pixel cannot pass the check below.
        pixels[0][last] = ++value;
        StripRegion region(strips);
        if (dev->blit(dev, &dst, &src, &region.region) != 0) {
            state.SkipWithError("blit failed");
            break;
        }
        benchmark::ClobberMemory();
        if (pixels[1][last] != value) {
            state.SkipWithError("the blit did not carry the source over");
            break;
        }
    }
    // Inverted, the rate becomes time per rectangle: 10 iterations of 480 strips in 0.48 s give
    // 0.48 / 4800, or 100 microseconds.
    state.counters["per_rect"] =
        benchmark::Counter(strips, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    // Only descriptor buffers need releasing here; the vectors free the plain ones.
    for (int i = 0; i < 2; i++)
        if (fds[i] >= 0) {
            munmap(pixels[i], bytes);
            close(fds[i]);
        }
    dev->common.close(&dev->common);
    qmx2d_test::reset();
}

void frame_blit_rows(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"by_descriptor", "rects"})->ArgsProduct({{0, 1}, {1, kScreenH}});
}

} // namespace copybit_bench
