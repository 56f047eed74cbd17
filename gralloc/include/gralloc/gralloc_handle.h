// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// The graphics buffer handle: a native handle with one descriptor and eight integers. It
// crosses processes and is read by the blit module, so its 48-byte layout is a format.
#pragma once

#include <cutils/native_handle.h>

#include <stddef.h>
#include <stdint.h>

struct private_handle_t {
    native_handle_t common;

    // The descriptor.
    int fd;
    // The eight integers.
    int magic;
    int flags;
    int size;       /* bytes */
    int offset;     /* bytes, inside the memory behind fd */
    int base;       /* address in this process, 0 while not mapped here */
    int lock_state; /* kLock* bits and the count of outstanding locks */
    int writer_tid;
    int owner_pid;

    static constexpr int kHandleMagic = 0x3141592;
    static constexpr int kNumFds = 1;
    static constexpr int kNumInts = 8;

    // flags
    static constexpr int kHandleFramebuffer = 0x1;
    static constexpr int kHandlePmem = 0x2;

    // lock_state
    static constexpr uint32_t kLockWrite = 0x80000000u;
    static constexpr uint32_t kLockMapped = 0x40000000u;
    static constexpr uint32_t kLockCountMask = 0x3FFFFFFFu;
};

static_assert(sizeof(private_handle_t) == 48, "private_handle_t is 48 bytes");
static_assert(offsetof(private_handle_t, common.version) == 0, "version at 0");
static_assert(offsetof(private_handle_t, common.numFds) == 4, "numFds at 4");
static_assert(offsetof(private_handle_t, common.numInts) == 8, "numInts at 8");
static_assert(offsetof(private_handle_t, fd) == 12, "fd at 12");
static_assert(offsetof(private_handle_t, magic) == 16, "magic at 16");
static_assert(offsetof(private_handle_t, flags) == 20, "flags at 20");
static_assert(offsetof(private_handle_t, size) == 24, "size at 24");
static_assert(offsetof(private_handle_t, offset) == 28, "offset at 28");
static_assert(offsetof(private_handle_t, base) == 32, "base at 32");
static_assert(offsetof(private_handle_t, lock_state) == 36, "lock_state at 36");
static_assert(offsetof(private_handle_t, writer_tid) == 40, "writer_tid at 40");
static_assert(offsetof(private_handle_t, owner_pid) == 44, "owner_pid at 44");
