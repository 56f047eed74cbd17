// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// The module's own record of the handles it made in this process and of those it took in from
// others. A handle's owner_pid is written by whoever sent it, so it decides nothing here.
#include "gralloc_priv.h"

#include <pthread.h>

#include <unordered_map>

namespace {

struct Entry {
    HandleOrigin origin;
    // For a wrapped handle: what it held when it was made. The caller releases such handles
    // with the platform's calls, unseen by this module, so a later handle at the same address
    // counts as the wrapped one only while it still describes the same memory.
    int fd, flags, size, offset, base;
};

struct Record {
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    std::unordered_map<const private_handle_t*, Entry> entries;
};

Record& record()
{
    static Record* r = new Record; // never destroyed: handles may be released during exit
    return *r;
}

bool still_describes(const Entry& e, const private_handle_t* hnd)
{
    return e.fd == hnd->fd && e.flags == hnd->flags && e.size == hnd->size && e.offset == hnd->offset &&
           e.base == hnd->base;
}

} // namespace

void record_handle(const private_handle_t* hnd, HandleOrigin origin)
{
    Record& r = record();
    MutexGuard guard(&r.lock);
    const Entry entry = {origin, hnd->fd, hnd->flags, hnd->size, hnd->offset, hnd->base};
    auto placed = r.entries.emplace(hnd, entry);
    if (!placed.second)
        placed.first->second = entry;
}

void forget_handle(const private_handle_t* hnd)
{
    Record& r = record();
    MutexGuard guard(&r.lock);
    r.entries.erase(hnd);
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
