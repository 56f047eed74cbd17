// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// Shared memory resized as the one who holds its descriptor can resize it (header only).
#pragma once

#include <board/ashmem.h>

#include <stddef.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace tavrin_test {

// A region through its driver, which refuses once the region is mapped anywhere; any other file
// by truncation, which its seals may refuse. A refusal is the kernel's answer, not a failure.
inline void resize_memory(bool region, int fd, size_t size)
{
    if (region)
        (void)ioctl(fd, ASHMEM_SET_SIZE, size);
    else
        (void)ftruncate(fd, static_cast<off_t>(size));
}

} // namespace tavrin_test
