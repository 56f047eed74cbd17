// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// A frame blitted on the simulated board: its buffers by descriptor are the board's ashmem
// regions, measured by the driver's own size request, against the same frame by base address.
#include <simkernel/simkernel.h>

#include <benchmark/benchmark.h>

#include "frame_blit.h"

namespace {

void BM_FrameBlitOnBoard(benchmark::State& state)
{
    simk::reset();
    copybit_bench::frame_blit(state);
}
BENCHMARK(BM_FrameBlitOnBoard)->Apply(copybit_bench::frame_blit_rows);

} // namespace

BENCHMARK_MAIN();
