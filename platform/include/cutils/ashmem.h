// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// Anonymous shared memory regions that can cross processes by descriptor.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// Returns a descriptor of a new zero-filled region of size bytes, or -1 with errno set.
int ashmem_create_region(const char* name, size_t size);

#ifdef __cplusplus
}
#endif
