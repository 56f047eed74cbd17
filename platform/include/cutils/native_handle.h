// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// Native handle: a header, then numFds descriptors, then numInts integers.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct native_handle {
    int version; /* sizeof(native_handle_t) */
    int numFds;
    int numInts;
    int data[0]; /* numFds descriptors, then numInts integers */
} native_handle_t;

typedef const native_handle_t* buffer_handle_t;

// Allocates a handle with room for the given counts; null when they are out of range or the
// memory cannot be had.
native_handle_t* native_handle_create(int numFds, int numInts);
// Closes every descriptor of the handle; 0, or -EINVAL for a null handle or wrong version.
int native_handle_close(const native_handle_t* h);
// Releases the handle record (not its descriptors); 0, or -EINVAL as above.
int native_handle_delete(native_handle_t* h);

#ifdef __cplusplus
}
static_assert(sizeof(native_handle_t) == 12, "native_handle_t header is 12 bytes");
#endif
