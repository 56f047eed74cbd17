// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// Atomic operations on compiler builtins (sequentially consistent).
#include <cutils/atomic.h>

extern "C" int android_atomic_cmpxchg(int32_t old_value, int32_t new_value, volatile int32_t* addr)
{
    return __atomic_compare_exchange_n(addr, &old_value, new_value, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST) ? 0 : 1;
}

extern "C" int32_t android_atomic_or(int32_t value, volatile int32_t* addr)
{
    return __atomic_fetch_or(addr, value, __ATOMIC_SEQ_CST);
}

extern "C" int32_t android_atomic_inc(volatile int32_t* addr)
{
    return __atomic_fetch_add(addr, 1, __ATOMIC_SEQ_CST);
}

extern "C" int32_t android_atomic_dec(volatile int32_t* addr)
{
    return __atomic_fetch_sub(addr, 1, __ATOMIC_SEQ_CST);
}
