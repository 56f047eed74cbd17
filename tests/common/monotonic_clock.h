// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// The clock deadlines of tests are measured on: it does not jump when the wall clock is set.
#pragma once

#include <time.h>

namespace tavrin_test {

inline long long now_ms() /* ms */
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

} // namespace tavrin_test
