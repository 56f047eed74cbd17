// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// Reaching an image's bytes: at its base address, or in a mapping of its descriptor made for
// one call.
#include "qmx2d_memory.h"

#include <errno.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <limits>

namespace qmx2d {

Pixels::~Pixels()
{
    if (mapping_)
        munmap(mapping_, mapping_length_);
}

int Pixels::reach(const _qmx_img& img, uint64_t length, bool writable)
{
    if (img.base) {
        data_ = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(img.base));
        return 0;
    }
    if (img.fd < 0)
        return -EBADF;
    // Memory behind a descriptor that is shorter than the image would fault on first touch;
    // device memory reports no size and is taken as it is.
    struct stat st;
    if (fstat(img.fd, &st) < 0)
        return -errno;
    if ((S_ISREG(st.st_mode) || st.st_size > 0) && uint64_t{img.offset} + length > static_cast<uint64_t>(st.st_size))
        return -EINVAL;

    const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    const uint64_t start = img.offset & ~(page - 1);
    const uint64_t lead = img.offset - start;
    if (start > static_cast<uint64_t>(std::numeric_limits<off_t>::max()) ||
        lead + length > std::numeric_limits<size_t>::max())
        return -EINVAL;
    const int prot = writable ? PROT_READ | PROT_WRITE : PROT_READ;
    void* p = mmap(nullptr, static_cast<size_t>(lead + length), prot, MAP_SHARED, img.fd, static_cast<off_t>(start));
    if (p == MAP_FAILED)
        return -errno;
    mapping_ = p;
    mapping_length_ = static_cast<size_t>(lead + length);
    data_ = static_cast<uint8_t*>(p) + lead;
    return 0;
}

} // namespace qmx2d
