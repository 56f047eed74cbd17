// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// Shared memory regions from the kernel's ashmem driver: a region is named and sized on its
// descriptor, and keeps its size once mapped. Where the host has no such driver, a memfd
// sealed at its size stands in, so that no holder of the descriptor can shrink memory that
// someone mapped either.
#include <cutils/ashmem.h>

#include <board/ashmem.h>

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

constexpr char kDevice[] = "/dev/ashmem";

// Closes fd keeping the errno of the failure that made us give it up.
int give_up(int fd)
{
    int err = errno;
    close(fd);
    errno = err;
    return -1;
}

int sealed_memfd(const char* name, size_t size)
{
    int fd = memfd_create(name ? name : "ashmem", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0)
        return -1;
    if (ftruncate(fd, static_cast<off_t>(size)) < 0 ||
        fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) < 0)
        return give_up(fd);
    return fd;
}

} // namespace

extern "C" int ashmem_create_region(const char* name, size_t size)
{
    int fd = open(kDevice, O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? sealed_memfd(name, size) : -1;
    if (name) {
        char buf[ASHMEM_NAME_LEN];
        snprintf(buf, sizeof(buf), "%s", name);
        if (ioctl(fd, ASHMEM_SET_NAME, buf) < 0)
            return give_up(fd);
    }
    if (ioctl(fd, ASHMEM_SET_SIZE, size) < 0)
        return give_up(fd);
    return fd;
}
