// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// The memory behind a descriptor, by its kind: a regular file sealed against shrinking by its
// size; otherwise each driver is asked its own size request in turn.
#include "qmx2d_extent.h"

#include <board/ashmem.h>
#include <board/pmem.h>

#include <errno.h>
#include <fcntl.h>
#include <linux/fb.h>
#include <sys/ioctl.h>

namespace qmx2d {

namespace {

// A driver that does not serve a request answers ENOTTY (an older one EINVAL); a user-mode
// emulator that cannot pass a request on answers ENOSYS.
bool not_served(int err)
{
    return err == ENOTTY || err == EINVAL || err == ENOSYS;
}

} // namespace

int memory_extent(int fd, const struct stat64& st, Extent* extent)
{
    if (S_ISREG(st.st_mode)) {
        const int seals = fcntl(fd, F_GET_SEALS);
        if (seals < 0 && errno != EINVAL) // EINVAL: a file that takes no seals
            return -errno;
        if (seals >= 0 && (seals & F_SEAL_SHRINK)) {
            *extent = {0, static_cast<uint64_t>(st.st_size)};
            return 0;
        }
    }
    fb_fix_screeninfo fix;
    if (ioctl(fd, FBIOGET_FSCREENINFO, &fix) == 0) {
        *extent = {0, fix.smem_len};
        return 0;
    }
    if (!not_served(errno))
        return -errno;
    pmem_region region = {};
    if (ioctl(fd, PMEM_GET_SIZE, &region) == 0) {
        *extent = {region.offset, uint64_t{region.offset} + region.len};
        return 0;
    }
    if (!not_served(errno))
        return -errno;
    const int size = ioctl(fd, ASHMEM_GET_SIZE, nullptr);
    if (size >= 0) {
        *extent = {0, static_cast<uint64_t>(size)};
        return 0;
    }
    if (!not_served(errno))
        return -errno;
    return -EINVAL;
}

} // namespace qmx2d
