// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// The module's own record of the handles it made in this process and of those it took in from
// others. A handle's owner_pid is written by whoever sent it, so it decides nothing here.
#include "gralloc_priv.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdlib.h>
#include <unistd.h>

namespace {

struct Entry {
    HandleOrigin origin;
    // For a wrapped handle: what it held when it was made, its stamp among them. The caller
    // releases such handles with the platform's calls, unseen by this module, so a later
    // handle at the same address counts as the wrapped one only while it still describes the
    // same memory and carries the stamp, which no other process can know.
    int fd, flags, size, offset, base, stamp;
};

// One entry per handle, chained in the bucket of its address: a process holds tens of
// handles, rarely hundreds, so the chains stay short without ever growing the buckets.
struct Node {
    const private_handle_t* hnd;
    Entry entry;
    Node* next;
};

constexpr size_t kBuckets = 256;

struct Record {
    pthread_mutex_t lock;
    Node* buckets[kBuckets];
    uint32_t stamp_key; // the process's secret, from which every stamp is drawn
    uint32_t stamps;
};

// Constant-initialised and never destroyed, as handles may be released during exit.
Record record_of_handles = {PTHREAD_MUTEX_INITIALIZER, {}, 0, 0};

Record& record()
{
    return record_of_handles;
}

// The link that points at the handle's node, or at the end of its chain.
Node** link_of(Record& r, const private_handle_t* hnd)
{
    Node** link = &r.buckets[trusted_slot_of(hnd) % kBuckets];
    while (*link && (*link)->hnd != hnd)
        link = &(*link)->next;
    return link;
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
    Node** link = link_of(r, hnd);
    if (!*link) {
        Node* node = static_cast<Node*>(malloc(sizeof(Node)));
        if (!node)
            return -ENOMEM;
        node->hnd = hnd;
        node->next = nullptr;
        *link = node;
    }
    (*link)->entry = entry;
    // A wrapped handle is checked against its entry on every use, so it takes no slot.
    const private_handle_t** slot = trusted_slot(hnd);
    __atomic_store_n(slot, origin == HandleOrigin::kWrapped ? (*slot == hnd ? nullptr : *slot) : hnd, __ATOMIC_RELAXED);
    return 0;
}

void forget_handle(const private_handle_t* hnd)
{
    Record& r = record();
    MutexGuard guard(&r.lock);
    Node** link = link_of(r, hnd);
    if (Node* node = *link) {
        *link = node->next;
        free(node);
    }
    const private_handle_t** slot = trusted_slot(hnd);
    if (*slot == hnd)
        __atomic_store_n(slot, nullptr, __ATOMIC_RELAXED);
}

HandleOrigin origin_of(const private_handle_t* hnd)
{
    Record& r = record();
    MutexGuard guard(&r.lock);
    const Node* node = *link_of(r, hnd);
    if (node && (node->entry.origin != HandleOrigin::kWrapped || still_describes(node->entry, hnd)))
        return node->entry.origin;
    return HandleOrigin::kUnknown;
}

bool is_recorded_handle(const private_handle_t* hnd)
{
    return origin_of(hnd) != HandleOrigin::kUnknown;
}

namespace {

// The process's secret, from the kernel's random device (the board's C library has no call
// for it): 0 or a negative errno value. Nothing stands in for it where it cannot be read: a
// key one could guess (the time, the process id) would let a sender forge the stamps.
int read_stamp_key(uint32_t* key)
{
    int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -errno;
    const ssize_t n = read(fd, key, sizeof(*key));
    const int err = n < 0 ? -errno : n != static_cast<ssize_t>(sizeof(*key)) ? -EIO : 0;
    close(fd);
    return err;
}

} // namespace

int new_stamp(int* stamp)
{
    Record& r = record();
    MutexGuard guard(&r.lock);
    // 0 marks a key not read yet; the one key in 2^32 that is 0 is read again.
    while (!r.stamp_key)
        if (int err = read_stamp_key(&r.stamp_key))
            return err;
    // A different stamp for each handle, none of them 0 or a process id's range.
    uint32_t x = r.stamp_key ^ (++r.stamps * 0x9E3779B9u);
    x ^= x >> 16;
    x *= 0x85EBCA6Bu;
    x ^= x >> 13;
    *stamp = static_cast<int>(x | 0x80000000u);
    return 0;
}

void hold_record_across_fork()
{
    pthread_atfork(lock_record, unlock_record, unlock_record);
}
