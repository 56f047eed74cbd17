// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// The checks of a handle that came from another process: every integer in it is the sender's
// claim, and the memory it names must lie inside the memory behind its descriptor.
#include "gralloc_priv.h"

#include <board/ashmem.h>

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdint.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

namespace {

// The byte range [start, end) of the memory behind a descriptor.
struct Extent {
    uint64_t start;
    uint64_t end;
};

// A file of shared memory holds its size only when sealed against shrinking: anything else
// its holder can cut back under a mapping.
bool sealed_file_extent(int fd, Extent* extent)
{
    struct stat st;
    if (fstat(fd, &st) < 0 || !S_ISREG(st.st_mode))
        return false;
    int seals = fcntl(fd, F_GET_SEALS);
    if (seals < 0 || !(seals & F_SEAL_SHRINK))
        return false;
    *extent = {0, static_cast<uint64_t>(st.st_size)};
    return true;
}

// The memory behind hnd's descriptor, learned from the descriptor by its kind whatever the
// flags claim: 0 with its extent, or -22 when the descriptor cannot hold such a buffer.
int memory_extent(const private_handle_t* hnd, Extent* extent)
{
    fb_fix_screeninfo fix;
    pmem_region region = {0, 0};
    int ashmem_size;
    if (ioctl(hnd->fd, FBIOGET_FSCREENINFO, &fix) == 0) {
        *extent = {0, fix.smem_len};
    } else if (hnd->flags & private_handle_t::kHandleFramebuffer) {
        // A slot lives in the display memory; a descriptor of anything else cannot back one.
        return -EINVAL;
    } else if (ioctl(hnd->fd, PMEM_GET_SIZE, &region) == 0) {
        // A pmem file holds the region mapped on it.
        *extent = {region.offset, static_cast<uint64_t>(region.offset) + region.len};
    } else if ((ashmem_size = ioctl(hnd->fd, ASHMEM_GET_SIZE, nullptr)) >= 0) {
        *extent = {0, static_cast<uint64_t>(ashmem_size)};
    } else if (!sealed_file_extent(hnd->fd, extent)) {
        return -EINVAL;
    }
    return 0;
}

} // namespace

int check_received(const private_handle_t* hnd)
{
    const int64_t end = static_cast<int64_t>(hnd->offset) + hnd->size; /* bytes */
    bool valid = hnd->offset >= 0 && hnd->size > 0 && end <= INT_MAX;
    if (valid) {
        Extent extent;
        valid = memory_extent(hnd, &extent) == 0 && static_cast<uint64_t>(hnd->offset) >= extent.start &&
                static_cast<uint64_t>(end) <= extent.end;
    }
    return valid ? 0 : refuse_handle(hnd);
}
