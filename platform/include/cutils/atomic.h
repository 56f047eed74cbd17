// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// Atomic operations on 32-bit words, with full barriers.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Stores new_value at addr if it holds old_value: 0 when the swap happened, 1 otherwise.
int android_atomic_cmpxchg(int32_t old_value, int32_t new_value, volatile int32_t* addr);
// ORs value into *addr; returns the previous value.
int32_t android_atomic_or(int32_t value, volatile int32_t* addr);
int32_t android_atomic_inc(volatile int32_t* addr);
int32_t android_atomic_dec(volatile int32_t* addr);

#ifdef __cplusplus
}
#endif
