// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// The module's own record of the handles it made in this process and of those it took in from
// others. A handle's owner_pid is written by whoever sent it, so it decides nothing here.
#include "gralloc_priv.h"

#include <errno.h>
#include <pthread.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <new>
#include <unordered_map>

namespace {

struct Entry {
    HandleOrigin origin;
    // For a wrapped handle: what it held when it was made, its stamp among them. The caller
    // releases such handles with the platform's calls, unseen by this module, so a later
    // handle at the same address counts as the wrapped one only while it still describes the
    // same memory and carries the stamp, which no other process can know.
    int fd, flags, size, offset, base, stamp;
};

struct Record {
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    std::unordered_map<const private_handle_t*, Entry> entries;
    uint32_t stamp_key = 0; // the process's secret, from which every stamp is drawn
    uint32_t stamps = 0;
};

Record& record()
{
    // Never destroyed, as handles may be released during exit; and made in place, so that its
    // making cannot fail for want of memory.
    alignas(Record) static unsigned char storage[sizeof(Record)];
    static Record* r = new (storage) Record;
    return *r;
}

const private_handle_t** trusted_slot(const private_handle_t* hnd)
{
    return &trusted_handles[trusted_slot_of(hnd)];
}

bool still_describes(const Entry& e, const private_handle_t* hnd)
{
    return e.fd == hnd->fd && e.flags == hnd->flags && e.size == hnd->size && e.offset == hnd->offset &&
           e.base == hnd->base && e.stamp == hnd->owner_pid;
}

void lock_record()
{
    pthread_mutex_lock(&record().lock);
}

void unlock_record()
{
    pthread_mutex_unlock(&record().lock);
}

} // namespace

const private_handle_t* trusted_handles[kTrustedSlots];

int record_handle(const private_handle_t* hnd, HandleOrigin origin)
{
    Record& r = record();
    MutexGuard guard(&r.lock);
    const Entry entry = {origin, hnd->fd, hnd->flags, hnd->size, hnd->offset, hnd->base, hnd->owner_pid};
    try {
        auto placed = r.entries.emplace(hnd, entry);
        if (!placed.second)
            placed.first->second = entry;
    } catch (const std::bad_alloc&) {
        return -ENOMEM;
    }
    // A wrapped handle is checked against its entry on every use, so it takes no slot.
    const private_handle_t** slot = trusted_slot(hnd);
    __atomic_store_n(slot, origin == HandleOrigin::kWrapped ? (*slot == hnd ? nullptr : *slot) : hnd, __ATOMIC_RELAXED);
    return 0;
}

void forget_handle(const private_handle_t* hnd)
{
    Record& r = record();
    MutexGuard guard(&r.lock);
    r.entries.erase(hnd);
    const private_handle_t** slot = trusted_slot(hnd);
    if (*slot == hnd)
        __atomic_store_n(slot, nullptr, __ATOMIC_RELAXED);
}

HandleOrigin origin_of(const private_handle_t* hnd)
{
    Record& r = record();
    MutexGuard guard(&r.lock);
    auto it = r.entries.find(hnd);
    if (it != r.entries.end() && (it->second.origin != HandleOrigin::kWrapped || still_describes(it->second, hnd)))
        return it->second.origin;
    return HandleOrigin::kUnknown;
}

bool is_recorded_handle(const private_handle_t* hnd)
{
    return origin_of(hnd) != HandleOrigin::kUnknown;
}

int new_stamp()
{
    Record& r = record();
    MutexGuard guard(&r.lock);
    if (!r.stamp_key && getrandom(&r.stamp_key, sizeof(r.stamp_key), GRND_NONBLOCK) != sizeof(r.stamp_key))
        r.stamp_key = static_cast<uint32_t>(time(nullptr)) ^ (static_cast<uint32_t>(getpid()) << 16) ^ 0x9E3779B9u;
    // A different stamp for each handle, none of them 0 or a process id's range.
    uint32_t x = r.stamp_key ^ (++r.stamps * 0x9E3779B9u);
    x ^= x >> 16;
    x *= 0x85EBCA6Bu;
    x ^= x >> 13;
    return static_cast<int>(x | 0x80000000u);
}

void hold_record_across_fork()
{
    pthread_atfork(lock_record, unlock_record, unlock_record);
}
