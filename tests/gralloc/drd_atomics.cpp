// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// The platform's atomic operations as a race detector must see them. Valgrind's DRD does not
// take atomic instructions for synchronisation, so without this every byte handed from one
// lock holder to the next would be reported. Linked into the contention tests and exported,
// these definitions take the place of the platform library's for the module as well: same
// operations, each also telling DRD that it orders what came before it with what comes after.
#include <cutils/atomic.h>

#include <valgrind/drd.h>

extern "C" int android_atomic_cmpxchg(int32_t old_value, int32_t new_value, volatile int32_t* addr)
{
    ANNOTATE_HAPPENS_BEFORE(addr);
    const bool swapped =
        __atomic_compare_exchange_n(addr, &old_value, new_value, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    if (swapped)
        ANNOTATE_HAPPENS_AFTER(addr);
    return swapped ? 0 : 1;
}

extern "C" int32_t android_atomic_or(int32_t value, volatile int32_t* addr)
{
    ANNOTATE_HAPPENS_BEFORE(addr);
    const int32_t previous = __atomic_fetch_or(addr, value, __ATOMIC_SEQ_CST);
    ANNOTATE_HAPPENS_AFTER(addr);
    return previous;
}
