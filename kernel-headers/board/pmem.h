// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// The board's pmem driver interface (the kernel ships no uapi header for it).
#pragma once

#include <stddef.h>

// The region record every pmem request passes by address.
struct pmem_region {
    unsigned long offset; /* bytes */
    unsigned long len;    /* bytes */
};
static_assert(sizeof(pmem_region) == 8, "pmem_region is 8 bytes");
static_assert(offsetof(pmem_region, offset) == 0, "pmem_region offset at 0");
static_assert(offsetof(pmem_region, len) == 4, "pmem_region len at 4");

constexpr unsigned long PMEM_MAP = 0x40047002;
constexpr unsigned long PMEM_GET_SIZE = 0x40047003; // the region mapped on this descriptor
constexpr unsigned long PMEM_UNMAP = 0x40047004;
constexpr unsigned long PMEM_CONNECT = 0x40047006;
constexpr unsigned long PMEM_GET_TOTAL_SIZE = 0x40047007;
