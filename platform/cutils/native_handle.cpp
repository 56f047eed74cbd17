// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// Native handle records.
#include <cutils/native_handle.h>

#include <errno.h>
#include <stdlib.h>
#include <unistd.h>

namespace {
// Bounds that keep the record's size well inside an int.
constexpr int kMaxFds = 1024;
constexpr int kMaxInts = 1024;
} // namespace

extern "C" native_handle_t* native_handle_create(int numFds, int numInts)
{
    if (numFds < 0 || numInts < 0 || numFds > kMaxFds || numInts > kMaxInts)
        return nullptr;
    // The range check comes first so that a negative count never reaches the conversion to size_t.
    // With 2 descriptors and 3 integers the size is 12 + 4 * 5 = 32 bytes.
    size_t size = sizeof(native_handle_t) + sizeof(int) * static_cast<size_t>(numFds + numInts);
    // calloc leaves every data slot 0, which is itself a valid descriptor number, so the caller
    // must fill the descriptor slots before native_handle_close runs.
    auto* h = static_cast<native_handle_t*>(calloc(1, size));
    if (!h)
        return nullptr;
    h->version = sizeof(native_handle_t);
    h->numFds = numFds;
    h->numInts = numInts;
    return h;
}

extern "C" int native_handle_close(const native_handle_t* h)
{
    if (!h || h->version != sizeof(native_handle_t))
        return -EINVAL;
    // Only the first numFds entries are descriptors. The record keeps their numbers afterwards, so
    // this must run once, before native_handle_delete.
    for (int i = 0; i < h->numFds; i++)
        close(h->data[i]);
    return 0;
}

extern "C" int native_handle_delete(native_handle_t* h)
{
    if (!h)
        return 0;
    if (h->version != sizeof(native_handle_t))
        return -EINVAL;
    free(h);
    return 0;
}
