// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// Reaching an image's bytes: at its base address, or in a mapping of its descriptor. A region
// is drawn as many calls over the same images, so the last few mappings are kept and found
// again by the identity of the memory behind the descriptor, checked on every call: a
// descriptor number reused for other memory never reaches an old mapping.
#include "qmx2d_memory.h"
#include "qmx2d_extent.h"

#include <errno.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <limits>

namespace qmx2d {
namespace {

constexpr size_t kKept = 8; /* mappings */
// The slot given up for a new mapping is the one used longest ago, never the one the call's
// other image reached just before.
static_assert(kKept >= 2, "a call holds the mappings of its two images at once");

struct Mapping {
    dev_t dev = 0;
    ino64_t ino = 0;
    uint64_t start = 0; /* file offset of addr, page-aligned */
    size_t length = 0;  /* bytes */
    bool writable = false;
    uint8_t* addr = nullptr; /* null for a free slot */
    uint64_t used = 0;       /* tick of the last call that used it */
};

struct Kept {
    std::mutex lock;
    Mapping slots[kKept];
    uint64_t tick = 0;
};

Kept& kept();

// A render holds the lock for the whole of its drawing: a child forked meanwhile by another
// thread would find it taken for good. It is taken around a fork and given back on both sides.
void lock_for_fork()
{
    kept().lock.lock();
}

void unlock_after_fork()
{
    kept().lock.unlock();
}

Kept& kept()
{
    static Kept* k = [] {
        auto* made = new Kept; // never destroyed: a render may run during exit
        pthread_atfork(lock_for_fork, unlock_after_fork, unlock_after_fork);
        return made;
    }();
    return *k;
}

void drop(Mapping* m)
{
    if (m->addr)
        munmap(m->addr, m->length);
    *m = Mapping();
}

// A kept mapping of the same memory that holds [first, end) with the access asked for. Only
// memory that cannot shrink is ever mapped (an ashmem region keeps its size once mapped, a
// sealed file for good), so a kept mapping never reaches past what its memory holds.
Mapping* find(Kept& k, const struct stat64& st, uint64_t first, uint64_t end, bool writable)
{
    for (Mapping& m : k.slots)
        if (m.addr && m.dev == st.st_dev && m.ino == st.st_ino && m.start <= first && end <= m.start + m.length &&
            (m.writable || !writable))
            return &m;
    return nullptr;
}

Mapping* free_slot(Kept& k)
{
    Mapping* oldest = &k.slots[0];
    for (Mapping& m : k.slots) {
        if (!m.addr)
            return &m;
        if (m.used < oldest->used)
            oldest = &m;
    }
    drop(oldest);
    return oldest;
}

} // namespace

std::unique_lock<std::mutex> hold_mappings()
{
    return std::unique_lock<std::mutex>(kept().lock);
}

void forget_mappings()
{
    Kept& k = kept();
    std::lock_guard<std::mutex> guard(k.lock);
    for (Mapping& m : k.slots)
        drop(&m);
}

int Pixels::reach(const _qmx_img& img, uint64_t length, bool writable)
{
    if (img.base) {
        data_ = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(img.base));
        return 0;
    }
    if (img.fd < 0)
        return -EBADF;
    struct stat64 st;
    if (fstat64(img.fd, &st) < 0)
        return -errno;
    const uint64_t first = img.offset, end = first + length;
    // Memory that ends before the image, or that its holder can still shrink, would fault
    // under the engine: it is asked what it holds before anything is mapped. A sealed file
    // keeps what it holds for good; a device tells it per descriptor (each pmem file holds
    // only its own region of the one memory), so a device is asked on every call.
    const auto check_extent = [&] {
        Extent extent;
        if (int err = memory_extent(img.fd, st, &extent))
            return err;
        return first < extent.start || end > extent.end ? -EINVAL : 0;
    };
    const bool device = !S_ISREG(st.st_mode);
    if (int err = device ? check_extent() : 0)
        return err;
    Kept& k = kept();
    if (Mapping* m = find(k, st, first, end, writable)) {
        m->used = ++k.tick;
        data_ = m->addr + (first - m->start);
        return 0;
    }
    if (int err = device ? 0 : check_extent())
        return err;
    const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    const uint64_t start = first & ~(page - 1);
    if (end - start > std::numeric_limits<size_t>::max())
        return -EINVAL;
    const size_t mapped = static_cast<size_t>(end - start);
    const int prot = writable ? PROT_READ | PROT_WRITE : PROT_READ;
    void* p = mmap64(nullptr, mapped, prot, MAP_SHARED, img.fd, static_cast<off64_t>(start));
    if (p == MAP_FAILED)
        return -errno;
    Mapping* m = free_slot(k);
    *m = {st.st_dev, st.st_ino, start, mapped, writable, static_cast<uint8_t*>(p), ++k.tick};
    data_ = m->addr + (first - start);
    return 0;
}

} // namespace qmx2d
