// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// Stand-in for the board's closed 2D render library.
#include <render2d/qmx2drender.h>
#include <render2d/qmx2drender_test.h>

#include <atomic>

namespace {
std::atomic<int> init_count{0};
} // namespace

int Qmx2DRender::Init2DRender()
{
    init_count++;
    return 0;
}

namespace qmx2d_test {

int init_calls()
{
    return init_count.load();
}

void reset()
{
    init_count = 0;
}

} // namespace qmx2d_test
