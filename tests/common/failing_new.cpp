// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
#include "failing_new.h"

#include <stdlib.h>

#include <new>

namespace tavrin_test {

// Replaces the global allocation operators with malloc and free, asking an optional hook before
// each allocation.
bool (*operator_new_fails)(size_t size) = nullptr;

} // namespace tavrin_test

void* operator new(size_t size)
{
    if (tavrin_test::operator_new_fails && tavrin_test::operator_new_fails(size))
        throw std::bad_alloc();
    // malloc(0) may return null, which would look like exhaustion, so a zero size asks for one
    // byte.
    if (void* p = malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

void operator delete(void* p) noexcept
{
    free(p); // NOLINT
}

void operator delete(void* p, size_t) noexcept
{
    free(p); // NOLINT
}
