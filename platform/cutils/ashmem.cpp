// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// Shared memory regions on memfd: a real descriptor that maps, passes between processes and
// is released when the last descriptor and mapping go.
#include <cutils/ashmem.h>

#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

extern "C" int ashmem_create_region(const char* name, size_t size)
{
    int fd = memfd_create(name ? name : "ashmem", MFD_CLOEXEC);
    if (fd < 0)
        return -1;
    if (ftruncate(fd, static_cast<off_t>(size)) < 0) {
        int err = errno;
        close(fd);
        errno = err;
        return -1;
    }
    return fd;
}
