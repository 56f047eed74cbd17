// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// The simulated ashmem driver ("/dev/ashmem"): each open is a new region, sized once before its
// first mapping.
//
// A region is a memfd of its own, and everything the driver knows of it lives in the memfd
// itself, so that every process holding a descriptor of it sees the same region: the first page
// holds the name, the protection mask and the unpinned ranges; the region's bytes follow it (a
// mapping at offset N maps the memfd at the page after the header plus N); its size is the
// memfd's less that page; and it is mapped once the memfd is sealed against shrinking and
// growing, which the first mapping does, so that no holder can resize what someone mapped.
// A descriptor that arrived from another process is known by its memfd's name and header.
#include "kernel.h"

#include <board/ashmem.h>
#include <simkernel/ashmem.h>

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <string>

namespace simk {

namespace {

constexpr char kNode[] = "/dev/ashmem";
constexpr char kDefaultName[] = "dev/ashmem"; // what an unnamed region is called
constexpr uint32_t kPage = 4096;              /* bytes */
constexpr uint32_t kMagic = 0x41534D31;
constexpr int kAllProt = PROT_READ | PROT_WRITE | PROT_EXEC;
constexpr unsigned kMaxUnpinned = 256; // unpinned ranges a region keeps apart
// The device's numbers, as fstat tells them: a misc device.
constexpr unsigned kMajor = 10;
constexpr unsigned kMinor = 59;

struct Header {
    uint32_t magic;
    uint32_t prot_mask;
    uint32_t unpinned_count;
    char name[ASHMEM_NAME_LEN];
    ashmem_pin unpinned[kMaxUnpinned]; // page-aligned, sorted, apart
};
static_assert(sizeof(Header) <= kPage, "the header fits its page");
static_assert(kAshmemFileOffset == kPage, "the region's bytes follow the header's page");

extern const Driver ashmem_driver;

uint32_t page_align(uint64_t n)
{
    return static_cast<uint32_t>((n + kPage - 1) & ~uint64_t(kPage - 1));
}

// The region's header, or -EBADF for a file that is no region. A memfd that arrived from
// elsewhere may hold anything: only a header the driver could have written is one.
int read_header(int fd, Header* h)
{
    if (pread(fd, h, sizeof(*h), 0) != static_cast<ssize_t>(sizeof(*h)))
        return -EBADF;
    const bool written_here = h->magic == kMagic && !(h->prot_mask & ~static_cast<uint32_t>(kAllProt)) &&
                              h->unpinned_count <= kMaxUnpinned && memchr(h->name, '\0', sizeof(h->name));
    return written_here ? 0 : -EBADF;
}

int write_header(int fd, const Header& h)
{
    return pwrite(fd, &h, sizeof(h), 0) == static_cast<ssize_t>(sizeof(h)) ? 0 : -errno;
}

bool mapped(int fd)
{
    int seals = fcntl(fd, F_GET_SEALS);
    return seals >= 0 && (seals & F_SEAL_SHRINK);
}

uint32_t region_size(int fd)
{
    struct stat64 st;
    if (real::fstat(fd, &st) < 0 || st.st_size < static_cast<off64_t>(kPage))
        return 0;
    return static_cast<uint32_t>(st.st_size - kPage);
}

int ashmem_open(const char* path, int flags)
{
    if (std::string(path) != kNode)
        return kNotMine;
    int fd = memfd_create(kAshmemFile, MFD_ALLOW_SEALING | ((flags & O_CLOEXEC) ? MFD_CLOEXEC : 0));
    if (fd < 0)
        return -errno;
    Header h = {};
    h.magic = kMagic;
    h.prot_mask = kAllProt;
    int err = ftruncate(fd, kPage) < 0 ? -errno : write_header(fd, h);
    if (err) {
        close(fd);
        return err;
    }
    return fd;
}

int set_name(int fd, Header& h, void* arg)
{
    if (mapped(fd))
        return -EINVAL;
    memcpy(h.name, arg, sizeof(h.name));
    h.name[sizeof(h.name) - 1] = '\0';
    return write_header(fd, h);
}

int get_name(int, Header& h, void* arg)
{
    const char* name = h.name[0] ? h.name : kDefaultName;
    memcpy(arg, name, strlen(name) + 1);
    return 0;
}

int set_size(int fd, Header&, void* arg)
{
    uint32_t size = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(arg));
    // A mapped region is sealed, and stays the size it was mapped at.
    if (mapped(fd) || ftruncate64(fd, static_cast<off64_t>(kPage) + size) < 0)
        return -EINVAL;
    return 0;
}

int get_size(int fd, Header&, void*)
{
    return static_cast<int>(region_size(fd));
}

int set_prot_mask(int fd, Header& h, void* arg)
{
    uint32_t prot = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(arg));
    // The mask can only lose bits.
    if ((h.prot_mask & prot) != prot)
        return -EINVAL;
    h.prot_mask = prot;
    return write_header(fd, h);
}

int get_prot_mask(int, Header& h, void*)
{
    return static_cast<int>(h.prot_mask);
}

// The range of a pin request as [start, end) bytes, or a negative errno value.
int pin_range(int fd, const ashmem_pin& pin, uint32_t* start, uint32_t* end)
{
    if (!mapped(fd))
        return -EINVAL;
    uint32_t limit = page_align(region_size(fd));
    if ((pin.offset | pin.len) % kPage || UINT32_MAX - pin.offset < pin.len || pin.offset + pin.len > limit)
        return -EINVAL;
    *start = pin.offset;
    *end = pin.len ? pin.offset + pin.len : limit;
    return 0;
}

bool overlaps(const ashmem_pin& r, uint32_t start, uint32_t end)
{
    return r.offset < end && start < r.offset + r.len;
}

// The unpinned ranges less [start, end); -ENOMEM when they no longer fit the header.
int pin_ranges(Header& h, uint32_t start, uint32_t end)
{
    ashmem_pin kept[kMaxUnpinned + 1];
    unsigned n = 0;
    for (unsigned i = 0; i < h.unpinned_count; i++) {
        const ashmem_pin& r = h.unpinned[i];
        if (!overlaps(r, start, end)) {
            kept[n++] = r;
            continue;
        }
        if (r.offset < start)
            kept[n++] = {r.offset, start - r.offset};
        if (r.offset + r.len > end)
            kept[n++] = {end, r.offset + r.len - end};
    }
    if (n > kMaxUnpinned)
        return -ENOMEM;
    h.unpinned_count = n;
    std::copy(kept, kept + n, h.unpinned);
    return 0;
}

int pin(int fd, Header& h, void* arg)
{
    uint32_t start, end;
    if (int err = pin_range(fd, *static_cast<ashmem_pin*>(arg), &start, &end))
        return err;
    if (int err = pin_ranges(h, start, end))
        return err;
    // Nothing here purges memory: pinned again, it holds what it held.
    if (int err = write_header(fd, h))
        return err;
    return ASHMEM_NOT_PURGED;
}

int unpin(int fd, Header& h, void* arg)
{
    uint32_t start, end;
    if (int err = pin_range(fd, *static_cast<ashmem_pin*>(arg), &start, &end))
        return err;
    // Merged with the ranges it touches or overlaps, kept in order.
    ashmem_pin merged = {start, end - start};
    ashmem_pin kept[kMaxUnpinned + 1];
    unsigned n = 0;
    bool placed = false;
    for (unsigned i = 0; i < h.unpinned_count; i++) {
        const ashmem_pin& r = h.unpinned[i];
        if (r.offset + r.len < merged.offset) {
            kept[n++] = r;
        } else if (merged.offset + merged.len < r.offset) {
            if (!placed)
                kept[n++] = merged;
            placed = true;
            kept[n++] = r;
        } else {
            uint32_t lo = std::min(r.offset, merged.offset);
            uint32_t hi = std::max(r.offset + r.len, merged.offset + merged.len);
            merged = {lo, hi - lo};
        }
    }
    if (!placed)
        kept[n++] = merged;
    if (n > kMaxUnpinned)
        return -ENOMEM;
    h.unpinned_count = n;
    std::copy(kept, kept + n, h.unpinned);
    return write_header(fd, h);
}

int get_pin_status(int fd, Header& h, void* arg)
{
    uint32_t start, end;
    if (int err = pin_range(fd, *static_cast<ashmem_pin*>(arg), &start, &end))
        return err;
    for (unsigned i = 0; i < h.unpinned_count; i++)
        if (overlaps(h.unpinned[i], start, end))
            return ASHMEM_IS_UNPINNED;
    return ASHMEM_IS_PINNED;
}

struct Request {
    unsigned long number;
    int (*serve)(int fd, Header& h, void* arg);
};

constexpr Request kRequests[] = {
    {ASHMEM_SET_NAME, set_name},
    {ASHMEM_GET_NAME, get_name},
    {ASHMEM_SET_SIZE, set_size},
    {ASHMEM_GET_SIZE, get_size},
    {ASHMEM_SET_PROT_MASK, set_prot_mask},
    {ASHMEM_GET_PROT_MASK, get_prot_mask},
    {ASHMEM_PIN, pin},
    {ASHMEM_UNPIN, unpin},
    {ASHMEM_GET_PIN_STATUS, get_pin_status},
};

int ashmem_ioctl(int fd, void*, unsigned long request, void* arg)
{
    for (const Request& r : kRequests) {
        if (r.number != request)
            continue;
        Header h;
        if (int err = read_header(fd, &h))
            return err;
        return r.serve(fd, h, arg);
    }
    return -ENOTTY;
}

// 0 when the mapping fits the region as it is now, -EINVAL otherwise.
int fits(int fd, size_t length, int64_t offset)
{
    uint32_t size = region_size(fd);
    return size == 0 || offset < 0 || offset % kPage || length == 0 ||
                   static_cast<uint64_t>(offset) + length > page_align(size)
               ? -EINVAL
               : 0;
}

void* ashmem_mmap(int fd, void* addr, size_t length, int prot, int flags, int64_t offset)
{
    Header h;
    int err = read_header(fd, &h);
    // A refused mapping leaves the region as it was, still resizable: it is measured before
    // anything is sealed.
    if (!err)
        err = fits(fd, length, offset);
    if (!err && (prot & kAllProt & ~static_cast<int>(h.prot_mask)))
        err = -EPERM;
    // From the first mapping on, the region keeps its size for every holder. Another holder
    // may have resized it since it was measured: measured again once it can no longer change,
    // as the driver measures under the lock its resize takes.
    if (!err && fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW) < 0)
        err = -errno;
    if (!err)
        err = fits(fd, length, offset);
    if (err) {
        errno = -err;
        return MAP_FAILED;
    }
    return real::mmap64(addr, length, prot, flags, fd, offset + kPage);
}

// The driver serves no write: the region's memory is written through its mappings alone, and
// a write() on a descriptor the kernel knows cannot reach its state (name, mask, pins).
// pwrite() and a descriptor not yet looked at still reach the memfd beneath; read_header()
// takes only a header the driver could have written.
ssize_t ashmem_write(void*, const void*, size_t)
{
    return -EINVAL;
}

bool ashmem_adopt(int fd, const struct stat64& st)
{
    if (!S_ISREG(st.st_mode) || st.st_nlink != 0 || st.st_size < static_cast<off64_t>(kPage))
        return false;
    char self[32], target[64];
    snprintf(self, sizeof(self), "/proc/self/fd/%d", fd);
    ssize_t n = readlink(self, target, sizeof(target) - 1);
    if (n < 0)
        return false;
    target[n] = '\0';
    std::string expected = std::string("/memfd:") + kAshmemFile + " ";
    Header h;
    return std::string(target).compare(0, expected.size(), expected) == 0 && read_header(fd, &h) == 0;
}

void ashmem_reset() {}

bool ashmem_configure(const std::string&, const std::string&)
{
    return false;
}

const Driver ashmem_driver = {"ashmem",     ashmem_open,      ashmem_ioctl,           nullptr,
                              ashmem_reset, ashmem_configure, ashmem_write,           nullptr,
                              ashmem_adopt, ashmem_mmap,      makedev(kMajor, kMinor)};

struct Registration {
    Registration() { register_driver(&ashmem_driver); }
} registration;

} // namespace

} // namespace simk
