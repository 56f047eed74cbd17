// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// What the blit benchmarks share: the device, a clip region of screen strips, and a frame
// blitted from one buffer into another.
#pragma once

#include <hardware/copybit.h>

#include <benchmark/benchmark.h>

namespace copybit_bench {

constexpr int kScreenW = 320, kScreenH = 480; /* pixels */

// A clip region of `count` horizontal strips of the screen, restarted before every walk.
struct StripRegion {
    explicit StripRegion(int count) : count(count) {}
    copybit_region_t region = {&StripRegion::next};
    int count;
    int index = 0;

    static int next(const copybit_region_t* region, copybit_rect_t* rect);
};

copybit_device_t* open_device();

// One RGB_565 frame copied in range(1) horizontal strips (1 for the common one-rectangle blit,
// 480 for a region of one line each), from buffers reached by base address or, with range(0),
// by descriptor of the platform's ashmem regions. Each iteration writes a new value into the
// source's last pixel and checks that the blit carried it over.
void frame_blit(benchmark::State& state);
// Its rows: by base address and by descriptor, in one rectangle and in 480.
void frame_blit_rows(benchmark::internal::Benchmark* b);

} // namespace copybit_bench
