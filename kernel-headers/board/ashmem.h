// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// The board kernel's ashmem driver interface: each open of /dev/ashmem is a new region, sized
// once before its first mapping; fstat of the descriptor tells a character device of size 0, so
// only ASHMEM_GET_SIZE tells a region's size.
#pragma once

#include <stddef.h>
#include <stdint.h>

constexpr size_t ASHMEM_NAME_LEN = 256;

// The range record of the pin requests, by address.
struct ashmem_pin {
    uint32_t offset; /* bytes, page-aligned */
    uint32_t len;    /* bytes, page-aligned; 0 means to the end of the region */
};
static_assert(sizeof(ashmem_pin) == 8, "ashmem_pin is 8 bytes");
static_assert(offsetof(ashmem_pin, offset) == 0, "ashmem_pin offset at 0");
static_assert(offsetof(ashmem_pin, len) == 4, "ashmem_pin len at 4");

constexpr unsigned long ASHMEM_SET_NAME = 0x41007701;       // char[ASHMEM_NAME_LEN] by address
constexpr unsigned long ASHMEM_GET_NAME = 0x81007702;       // char[ASHMEM_NAME_LEN] by address
constexpr unsigned long ASHMEM_SET_SIZE = 0x40047703;       // size by value; EINVAL once mapped
constexpr unsigned long ASHMEM_GET_SIZE = 0x00007704;       // returns the size
constexpr unsigned long ASHMEM_SET_PROT_MASK = 0x40047705;  // PROT_* by value; can only shrink
constexpr unsigned long ASHMEM_GET_PROT_MASK = 0x00007706;  // returns the mask
constexpr unsigned long ASHMEM_PIN = 0x40087707;            // ashmem_pin by address
constexpr unsigned long ASHMEM_UNPIN = 0x40087708;          // ashmem_pin by address
constexpr unsigned long ASHMEM_GET_PIN_STATUS = 0x40087709; // ashmem_pin by address

// What ASHMEM_PIN returns.
constexpr int ASHMEM_NOT_PURGED = 0;
constexpr int ASHMEM_WAS_PURGED = 1;
// What ASHMEM_GET_PIN_STATUS returns.
constexpr int ASHMEM_IS_UNPINNED = 0;
constexpr int ASHMEM_IS_PINNED = 1;
