// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// Best-fit sub-allocator of page-aligned byte ranges inside a region of fixed size.
#pragma once

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

// Hands out offsets, never memory: the region itself belongs to the caller. Positions are
// kept in kMemoryAlign units; every offset handed out is on a page boundary.
class __attribute__((visibility("default"))) SimpleBestFitAllocator {
public:
    static const int kMemoryAlign; /* bytes, the allocation unit */

    SimpleBestFitAllocator();
    explicit SimpleBestFitAllocator(size_t size);
    ~SimpleBestFitAllocator();
    SimpleBestFitAllocator(const SimpleBestFitAllocator&) = delete;
    SimpleBestFitAllocator& operator=(const SimpleBestFitAllocator&) = delete;

    // Sets the managed size (bytes, rounded up to the page size) once; hands the argument
    // back, -22 when a size was set before, -12 when the first chunk cannot be had.
    ssize_t setSize(size_t size);
    size_t size() const;
    // The byte offset of a new block of at least size bytes; -12 when none fits, -22 before
    // setSize.
    ssize_t allocate(size_t size, uint32_t flags = 0);
    // 0, -2 when no block starts at the offset, -22 before setSize.
    ssize_t deallocate(size_t offset);

    // Calls fn for every chunk in order of offset (bytes), under the lock; for diagnostics.
    void walk(void (*fn)(uint32_t offset, uint32_t size, bool free, void* ctx), void* ctx) const;

    // The lock held across a fork, with the module's other mutexes.
    __attribute__((visibility("hidden"))) void lock_for_fork() const;
    __attribute__((visibility("hidden"))) void unlock_after_fork() const;

private:
    struct Chunk {
        uint32_t start;     /* units */
        uint32_t size : 28; /* units */
        uint32_t free : 4;
        Chunk* prev;
        Chunk* next;
    };

    // The allocation and release themselves; the caller holds the lock.
    ssize_t alloc(size_t size, uint32_t flags);
    Chunk* dealloc(size_t offset);

    // List keeping, not part of what the library exports.
    __attribute__((visibility("hidden"))) Chunk* new_chunk(uint32_t start, uint32_t size, bool free);
    __attribute__((visibility("hidden"))) void insert_before(Chunk* node, Chunk* chunk);
    __attribute__((visibility("hidden"))) void insert_after(Chunk* node, Chunk* chunk);
    __attribute__((visibility("hidden"))) void unlink(Chunk* chunk);

    mutable pthread_mutex_t lock_;
    Chunk* first_;
    Chunk* last_;
    uint32_t heap_size_; /* bytes, 0 until setSize */
};
