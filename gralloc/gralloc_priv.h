// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// The graphics memory module's internal view: its module record, the kernel interfaces it
// drives and the functions its files share.
#pragma once

#include <board/pmem.h>
#include <gralloc/gralloc_handle.h>
#include <hardware/fb.h>
#include <hardware/gralloc.h>

#include <linux/fb.h>
#include <pthread.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

// Holds a mutex of the module from its construction to the end of its scope: the one way the
// module takes module_lock and its other mutexes, so that no return leaves one held.
class MutexGuard {
public:
    explicit MutexGuard(pthread_mutex_t* mutex) : mutex_(mutex) { pthread_mutex_lock(mutex_); }
    ~MutexGuard() { pthread_mutex_unlock(mutex_); }
    MutexGuard(const MutexGuard&) = delete;
    MutexGuard& operator=(const MutexGuard&) = delete;

private:
    pthread_mutex_t* mutex_;
};

struct private_module_t {
    gralloc_module_t base;

    private_handle_t* fb_handle;   // the whole framebuffer memory; set once, never cleared
    uint32_t fb_flags;             // kFbPageFlip
    uint32_t fb_buffer_count;      // screen-sized slots in the framebuffer memory
    uint32_t fb_slots_used;        // bit i set while slot i is handed out
    pthread_mutex_t module_lock;   // framebuffer mapping, pmem master set-up, slot bookkeeping
    buffer_handle_t posted_buffer; // shown by the last page flip, held locked while shown
    int pmem_fd;                   // -1: not set up; other negative values: the set-up's error, never retried
    void* pmem_base;               // the pmem master mapping in this process
    struct fb_var_screeninfo var_info;
    struct fb_fix_screeninfo fix_info;
    float xdpi;
    float ydpi;
    float fps;

    static constexpr uint32_t kFbPageFlip = 0x1;
};

static_assert(offsetof(private_module_t, base) == 0, "the platform record comes first");

constexpr char kLogTag[] = "gralloc";

// Module record and handles (gralloc_module.cpp).
__attribute__((visibility("default"))) int validate_handle(buffer_handle_t handle);
// Logs a handle the module will not act on; -EINVAL, for the caller to return.
int refuse_handle(const void* handle);
// validate_handle's test without its log, for the paths a lock takes on every call. The header
// is checked before magic is read: a smaller handle has no magic field.
inline bool is_live_handle(buffer_handle_t handle)
{
    return handle && handle->version == static_cast<int>(sizeof(native_handle_t)) &&
           handle->numInts == private_handle_t::kNumInts && handle->numFds == private_handle_t::kNumFds &&
           reinterpret_cast<const private_handle_t*>(handle)->magic == private_handle_t::kHandleMagic;
}
__attribute__((visibility("default"))) int map_buffer(gralloc_module_t const* module, private_handle_t* hnd,
                                                      void** vaddr);
__attribute__((visibility("default"))) int unmap_buffer(gralloc_module_t const* module, private_handle_t* hnd);
__attribute__((visibility("default"))) int gralloc_module_open(const hw_module_t* module, const char* name,
                                                               hw_device_t** device);
__attribute__((visibility("default"))) int gpu_close(hw_device_t* device);
// A zero-filled handle of this module owned by the calling process, with no descriptor yet
// (fd -1); null when no memory is left.
private_handle_t* handle_new(int flags, int size);
// Releases a handle made by handle_new, after its descriptor was closed.
void handle_delete(private_handle_t* hnd);
// A zero-filled device record of this module, its common part filled in, that `close` frees;
// null when no memory is left.
template <typename Device>
Device* device_new(const hw_module_t* module, int (*close)(hw_device_t*))
{
    auto* dev = static_cast<Device*>(calloc(1, sizeof(Device)));
    if (!dev)
        return nullptr;
    dev->common.tag = HARDWARE_DEVICE_TAG;
    dev->common.version = 0;
    dev->common.module = const_cast<hw_module_t*>(module);
    dev->common.close = close;
    return dev;
}

// Where a handle comes from, as the module's own record tells (gralloc_handle_record.cpp): made by the
// allocation device here, wrapped here by gralloc_perform, taken in from another process by
// registration, or none of these.
enum class HandleOrigin { kUnknown, kMade, kWrapped, kReceived };
// 0, or -12 when the record has no room left.
int record_handle(const private_handle_t* hnd, HandleOrigin origin);
void forget_handle(const private_handle_t* hnd);
HandleOrigin origin_of(const private_handle_t* hnd);
// The addresses of handles made or taken in here, one per slot by a hash of the address, for
// the lock's look-up without the record's mutex: a handle found in its slot is the record's;
// one not found (never known, or put out of its slot by another) is looked up in the record.
// Slots change under the record's mutex only.
constexpr size_t kTrustedSlots = 1024;
extern const private_handle_t* trusted_handles[kTrustedSlots];
inline size_t trusted_slot_of(const private_handle_t* hnd)
{
    const auto a = reinterpret_cast<uintptr_t>(hnd);
    return ((a >> 4) ^ (a >> 14)) % kTrustedSlots;
}
// origin_of's answer is not kUnknown.
bool is_recorded_handle(const private_handle_t* hnd);
// Whether the handle is made or taken in here, mostly without the record's mutex.
inline bool is_known_handle(const private_handle_t* hnd)
{
    return __atomic_load_n(&trusted_handles[trusted_slot_of(hnd)], __ATOMIC_RELAXED) == hnd || is_recorded_handle(hnd);
}
// A value of this process for a field the handle leaves to the module, new on every call: 0,
// or a negative errno value when the process's secret cannot be read.
int new_stamp(int* stamp);

// Fork handlers of each file's mutexes (the record's, the mapper's, the allocator's), made
// once at load in the module's lock order.
void hold_record_across_fork();
void hold_mapper_across_fork();
void hold_allocator_across_fork();

// 0 when the memory a handle from another process names lies inside the memory behind its
// descriptor, as far as that can be learned; -22 otherwise (gralloc_received_check.cpp).
int check_received(const private_handle_t* hnd);

// Allocation device (gralloc_gpu.cpp).
__attribute__((visibility("default"))) int gpu_alloc(alloc_device_t* dev, int w, int h, int format, int usage,
                                                     buffer_handle_t* handle, int* stride);
__attribute__((visibility("default"))) int gpu_free(alloc_device_t* dev, buffer_handle_t handle);
__attribute__((visibility("default"))) int gpu_alloc_buffer(alloc_device_t* dev, size_t size, int usage,
                                                            buffer_handle_t* handle);
__attribute__((visibility("default"))) int gpu_alloc_framebuffer(alloc_device_t* dev, size_t size, int usage,
                                                                 buffer_handle_t* handle);
__attribute__((visibility("default"))) int gpu_alloc_framebuffer_locked(alloc_device_t* dev, size_t size, int usage,
                                                                        buffer_handle_t* handle);
__attribute__((visibility("default"))) int pmem_open_master(private_module_t* m);
__attribute__((visibility("default"))) int pmem_open_master_locked(private_module_t* m);
__attribute__((visibility("default"))) int terminateBuffer(gralloc_module_t const* module, private_handle_t* hnd);

// Framebuffer memory (gralloc_framebuffer_map.cpp). The caller holds module_lock.
__attribute__((visibility("default"))) int mapFrameBufferLocked(private_module_t* m);

// Framebuffer device (gralloc_framebuffer.cpp).
// The usage a shown buffer is held with: no software or write bits, it only counts a holder.
constexpr int kPostUsage = static_cast<int>(0x80000000u);
__attribute__((visibility("default"))) int fb_device_open(const hw_module_t* module, const char* name,
                                                          hw_device_t** device);
__attribute__((visibility("default"))) int fb_set_swap_interval(framebuffer_device_t* dev, int interval);
__attribute__((visibility("default"))) int fb_post(framebuffer_device_t* dev, buffer_handle_t buffer);
__attribute__((visibility("default"))) int fb_device_close(hw_device_t* device);
// Maps the framebuffer under module_lock; 0 or a negative errno value.
__attribute__((visibility("default"))) int lock_and_map_framebuffer(private_module_t* m);

// Buffer mapper (gralloc_mapper.cpp): the module record's mapper slots.
// gralloc_perform's one operation: fd, size, offset, base, native_handle_t** out, kind.
constexpr int kPerformWrapBuffer = static_cast<int>(0x80000001u);
__attribute__((visibility("default"))) int gralloc_register_buffer(gralloc_module_t const* module,
                                                                   buffer_handle_t handle);
__attribute__((visibility("default"))) int gralloc_unregister_buffer(gralloc_module_t const* module,
                                                                     buffer_handle_t handle);
__attribute__((visibility("default"))) int gralloc_lock(gralloc_module_t const* module, buffer_handle_t handle,
                                                        int usage, int l, int t, int w, int h, void** vaddr);
__attribute__((visibility("default"))) int gralloc_unlock(gralloc_module_t const* module, buffer_handle_t handle);
__attribute__((visibility("default"))) int gralloc_perform(gralloc_module_t const* module, int operation, ...);
