// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// Handles of the graphics module's shape, as tests, benchmarks and fuzzers forge them.
#pragma once

#include <gralloc/gralloc_handle.h>

namespace tavrin_test {

// Gives a handle the graphics module's shape: its version, its counts of descriptors and ints,
// and its magic. The other fields are left as they are.
inline void shape_handle(private_handle_t* handle)
{
    handle->common = {
        static_cast<int>(sizeof(native_handle_t)), private_handle_t::kNumFds, private_handle_t::kNumInts, {}};
    handle->magic = private_handle_t::kHandleMagic;
}

// A handle of that shape over size bytes behind fd (-1 for none), its other fields zero.
inline private_handle_t shaped_handle(int fd, int size)
{
    private_handle_t handle = {};
    shape_handle(&handle);
    handle.fd = fd;
    handle.size = size;
    return handle;
}

} // namespace tavrin_test
