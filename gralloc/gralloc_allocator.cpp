// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// Best-fit sub-allocator: a doubly linked list of chunks that covers the region without holes.
#include "gralloc_allocator.h"

#include "gralloc_priv.h"

#include <log/log.h>

#include <errno.h>
#include <new>
#include <unistd.h>

// Keeps one region's free and used ranges as chunks in 32-byte units, linked in offset order with
// no gaps between them. setSize must succeed once before anything can be allocated, and it creates
// a single free chunk for the whole region. Allocation splits a free chunk so that the block
// starts on a page, and release merges it back into its free neighbours. The public calls that
// change the list take lock_ and leave the work to helpers that expect it held.
const int SimpleBestFitAllocator::kMemoryAlign = 32;

namespace {

// Matches the width of Chunk's size field. A heap size that fits 32 bits is under 2^27 units, so
// the mask cuts nothing from a real chunk.
constexpr uint32_t kSizeMask = (1u << 28) - 1; // sums of chunk sizes keep their low 28 bits

uint32_t page_size()
{
    return static_cast<uint32_t>(getpagesize());
}

} // namespace

SimpleBestFitAllocator::SimpleBestFitAllocator() : first_(nullptr), last_(nullptr), heap_size_(0)
{
    pthread_mutex_init(&lock_, nullptr);
}

// Delegating first gets the mutex initialised before setSize locks it. A failure in setSize is not
// reported here; it shows later as -EINVAL from allocate.
SimpleBestFitAllocator::SimpleBestFitAllocator(size_t size) : SimpleBestFitAllocator()
{
    setSize(size);
}

SimpleBestFitAllocator::~SimpleBestFitAllocator()
{
    while (first_) {
        Chunk* chunk = first_;
        unlink(chunk);
        delete chunk;
    }
    pthread_mutex_destroy(&lock_);
}

ssize_t SimpleBestFitAllocator::setSize(size_t size)
{
    MutexGuard guard(&lock_);
    if (heap_size_ != 0)
        return -EINVAL;
    uint32_t pagesize = page_size();
    uint32_t rounded = (static_cast<uint32_t>(size) + pagesize - 1) & ~(pagesize - 1);
    Chunk* chunk = new_chunk(0, rounded / kMemoryAlign, true);
    if (!chunk)
        return -ENOMEM;
    // Set only once the chunk exists, so a failed call can be repeated. With 4096-byte pages a
    // size of 5000 is kept as 8192, or 256 units, though 5000 is returned.
    heap_size_ = rounded;
    insert_before(first_, chunk);
    return static_cast<ssize_t>(size);
}

size_t SimpleBestFitAllocator::size() const
{
    return heap_size_;
}

ssize_t SimpleBestFitAllocator::allocate(size_t size, uint32_t flags)
{
    MutexGuard guard(&lock_);
    if (heap_size_ == 0)
        return -EINVAL;
    return alloc(size, flags);
}

ssize_t SimpleBestFitAllocator::deallocate(size_t offset)
{
    MutexGuard guard(&lock_);
    if (heap_size_ == 0)
        return -EINVAL;
    return dealloc(offset) ? 0 : -ENOENT;
}

// fn must not call back into this allocator's locking methods: the mutex is not recursive and is
// held throughout.
void SimpleBestFitAllocator::walk(void (*fn)(uint32_t offset, uint32_t size, bool free, void* ctx), void* ctx) const
{
    MutexGuard guard(&lock_);
    for (Chunk* c = first_; c; c = c->next)
        fn(c->start * kMemoryAlign, c->size * kMemoryAlign, c->free != 0, ctx);
}

ssize_t SimpleBestFitAllocator::alloc(size_t size, uint32_t /* flags */)
{
    // An empty request gets offset 0 but reserves no chunk, so that offset is not its to release.
    if (size == 0)
        return 0;
    // 64-bit so that a size near 4 GiB cannot wrap into a small block.
    const uint64_t units = (static_cast<uint64_t>(size) + kMemoryAlign - 1) / kMemoryAlign;
    const uint32_t align_mask = page_size() / kMemoryAlign - 1; /* units */

    Chunk* choice = nullptr;
    for (Chunk* c = first_; c; c = c->next) {
        // With 4096-byte pages the mask is 127: a chunk starting at unit 4 has a gap of 124, one
        // at unit 128 has none.
        const uint32_t gap = (0u - c->start) & align_mask; /* units up to the next page */
        if (!c->free || c->size < units + gap)
            continue;
        if (!choice || c->size < choice->size)
            choice = c;
        // Having passed the fit test with this size, the chunk has no gap, and no other can be
        // smaller.
        if (c->size == units)
            break;
    }
    if (!choice)
        return -ENOMEM;

    const uint32_t old = choice->size;
    const uint32_t gap = (0u - choice->start) & align_mask;
    // Never negative, as the fit test covered gap and units. For 100 bytes (4 units) from a chunk
    // at 4 of size 252, the gap is 124 and the rest 124, giving offset 4096.
    const int32_t rest = static_cast<int32_t>(old - gap - static_cast<uint32_t>(units));
    // Both split chunks are had before the list changes, so a failure leaves it as it was.
    Chunk* front = nullptr;
    Chunk* back = nullptr;
    if (old > units) {
        if (gap && !(front = new_chunk(choice->start, gap, true)))
            return -ENOMEM;
        if (rest > 0 && !(back = new_chunk(choice->start + gap + static_cast<uint32_t>(units), rest, true))) {
            delete front;
            return -ENOMEM;
        }
    }

    choice->free = 0;
    choice->size = static_cast<uint32_t>(units);
    if (old > units) {
        if (front) {
            insert_before(choice, front);
            choice->start += gap;
        }
        if ((choice->start * kMemoryAlign) % page_size())
            __android_log_print(ANDROID_LOG_ERROR, kLogTag, "page is not aligned!!!");
        if (back)
            insert_after(choice, back);
    }
    return static_cast<ssize_t>(choice->start) * kMemoryAlign;
}

SimpleBestFitAllocator::Chunk* SimpleBestFitAllocator::dealloc(size_t offset)
{
    const uint32_t start = static_cast<uint32_t>(offset / kMemoryAlign);
    Chunk* cur = first_;
    while (cur && cur->start != start)
        cur = cur->next;
    if (!cur)
        return nullptr;

    cur->free = 1;
    Chunk* freed = cur;
    // The first pass joins the block to a free predecessor; the next moves to a free successor and
    // joins it to what was just freed. Sizes 124, 4 and 124 become 128, then 252.
    for (;;) {
        Chunk* p = cur->prev;
        Chunk* n = cur->next;
        if (p && (p->free || !cur->size)) {
            p->size = (p->size + cur->size) & kSizeMask;
            unlink(cur);
            delete cur;
            freed = p;
        }
        if (!n || !n->free)
            break;
        cur = n;
    }
    return freed;
}

SimpleBestFitAllocator::Chunk* SimpleBestFitAllocator::new_chunk(uint32_t start, uint32_t size, bool free)
{
    Chunk* chunk = new (std::nothrow) Chunk;
    if (!chunk)
        return nullptr;
    chunk->start = start;
    chunk->size = size & kSizeMask;
    chunk->free = free ? 1 : 0;
    chunk->prev = chunk->next = nullptr;
    return chunk;
}

// node null: at the end of the list.
void SimpleBestFitAllocator::insert_before(Chunk* node, Chunk* chunk)
{
    // The first chunk's null prev makes insert_after use the front, as does the null last_ of an
    // empty list.
    insert_after(node ? node->prev : last_, chunk);
}

// node null: at the front of the list.
void SimpleBestFitAllocator::insert_after(Chunk* node, Chunk* chunk)
{
    if (!node) {
        chunk->prev = nullptr;
        chunk->next = first_;
        if (first_)
            first_->prev = chunk;
        else
            last_ = chunk;
        first_ = chunk;
        return;
    }
    chunk->prev = node;
    chunk->next = node->next;
    if (node->next)
        node->next->prev = chunk;
    else
        last_ = chunk;
    node->next = chunk;
}

// Does not delete the chunk, and clears its links, so callers read any neighbours they need
// beforehand.
void SimpleBestFitAllocator::unlink(Chunk* chunk)
{
    if (chunk->prev)
        chunk->prev->next = chunk->next;
    else
        first_ = chunk->next;
    if (chunk->next)
        chunk->next->prev = chunk->prev;
    else
        last_ = chunk->prev;
    chunk->prev = chunk->next = nullptr;
}

// Taken before a fork and released in parent and child, so the child never inherits a lock held by
// a thread it lacks.
void SimpleBestFitAllocator::lock_for_fork() const
{
    pthread_mutex_lock(&lock_);
}

void SimpleBestFitAllocator::unlock_after_fork() const
{
    pthread_mutex_unlock(&lock_);
}
