// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
#include "descriptor_kinds.h"

#include <board/pmem.h>
#include <cutils/ashmem.h>

#include <fcntl.h>
#include <linux/fb.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace tavrin_test {

namespace {

// Makes one descriptor per kind, together with the range of memory a handle may name on it. The
// constructor switches on the kind and fills in the descriptor, start and length, while memfd()
// serves both memfd kinds and differs only in the seals. Failure shows as a negative descriptor,
// and the destructor closes whatever was opened.
constexpr uint32_t kPage = 4096; /* bytes */

int memfd(uint32_t size, bool sealed)
{
    int fd = memfd_create("kinds", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    // The size is set before the seals, because F_SEAL_GROW would refuse it afterwards.
    // F_SEAL_SEAL then fixes the set of seals.
    if (fd < 0 || ftruncate(fd, size) < 0 ||
        (sealed && fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) < 0)) {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    return fd;
}

} // namespace

std::vector<DescriptorKind> all_descriptor_kinds()
{
    return {DescriptorKind::Framebuffer, DescriptorKind::Pmem,          DescriptorKind::Ashmem,
            DescriptorKind::SealedMemfd, DescriptorKind::UnsealedMemfd, DescriptorKind::Pipe};
}

std::string kind_name(DescriptorKind kind)
{
    // Indexed by the enumerator's value, so the order must match DescriptorKind.
    static const char* const kNames[] = {"Framebuffer", "Pmem", "Ashmem", "SealedMemfd", "UnsealedMemfd", "Pipe"};
    return kNames[static_cast<int>(kind)];
}

void PrintTo(DescriptorKind kind, std::ostream* os)
{
    *os << kind_name(kind);
}

KindedDescriptor::KindedDescriptor(DescriptorKind kind, uint32_t size) : kind_(kind), length_(size)
{
    switch (kind) {
    case DescriptorKind::Framebuffer: {
        fd_ = open("/dev/graphics/fb0", O_RDWR | O_CLOEXEC);
        fb_fix_screeninfo fix;
        length_ = fd_ >= 0 && ioctl(fd_, FBIOGET_FSCREENINFO, &fix) == 0 ? fix.smem_len : 0;
        break;
    }
    case DescriptorKind::Pmem: {
        // A sub-buffer connected to a master, holding a range that does not start at 0.
        other_ = open("/dev/pmem", O_RDWR | O_CLOEXEC);
        fd_ = open("/dev/pmem", O_RDWR | O_CLOEXEC);
        // With a size of 8192 the range is [4096, 12288), so a receiver that ignores the offset is
        // noticed.
        pmem_region region = {kPage, size};
        start_ = kPage;
        if (other_ < 0 || fd_ < 0 || ioctl(fd_, PMEM_CONNECT, other_) < 0 || ioctl(fd_, PMEM_MAP, &region) < 0) {
            // Only the sub-buffer is given up here; the master stays in other_ for the destructor.
            close(fd_);
            fd_ = -1;
        }
        break;
    }
    case DescriptorKind::Ashmem:
        fd_ = ashmem_create_region("kinds", size);
        break;
    case DescriptorKind::SealedMemfd:
    case DescriptorKind::UnsealedMemfd:
        fd_ = memfd(size, kind == DescriptorKind::SealedMemfd);
        break;
    case DescriptorKind::Pipe: {
        int ends[2];
        // If this fails, both descriptors keep their initial -1.
        if (pipe2(ends, O_CLOEXEC) == 0) {
            fd_ = ends[0];
            other_ = ends[1];
        }
        length_ = 0;
        break;
    }
    }
}

KindedDescriptor::~KindedDescriptor()
{
    if (fd_ >= 0)
        close(fd_);
    if (other_ >= 0)
        close(other_);
}

} // namespace tavrin_test
