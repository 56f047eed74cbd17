// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// The module record, the buffer handle check, mapping a handle's memory, and the open of the
// allocation device.
#include "gralloc_priv.h"

#include <log/log.h>

#include <errno.h>
#include <new>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

hw_module_methods_t gralloc_module_methods = {gralloc_module_open};

// Where the mapping of hnd starts in its descriptor (bytes): a slot from another process is
// mapped from the page that holds its offset, anything else from offset 0 so that the offset
// inside the memory stays where the handle says.
uint32_t window_start(const private_handle_t* hnd)
{
    if (!(hnd->flags & private_handle_t::kHandleFramebuffer))
        return 0;
    const uint32_t page = static_cast<uint32_t>(sysconf(_SC_PAGESIZE));
    return static_cast<uint32_t>(hnd->offset) & ~(page - 1);
}

size_t window_length(const private_handle_t* hnd)
{
    return static_cast<size_t>(static_cast<uint32_t>(hnd->offset) + static_cast<uint32_t>(hnd->size) -
                               window_start(hnd));
}

} // namespace

extern "C" {
__attribute__((visibility("default"))) private_module_t HMI = {
    {
        {
            HARDWARE_MODULE_TAG,                // tag
            1,                                  // version_major
            0,                                  // version_minor
            GRALLOC_HARDWARE_MODULE_ID,         // id
            "Graphics Memory Allocator Module", // name
            "Fenwright",                        // author
            &gralloc_module_methods,            // methods
            nullptr,                            // dso
            {},                                 // reserved
        },
        gralloc_register_buffer,   // registerBuffer
        gralloc_unregister_buffer, // unregisterBuffer
        gralloc_lock,              // lock
        gralloc_unlock,            // unlock
        gralloc_perform,           // perform
        {},                        // reserved_proc
    },
    nullptr,                   // fb_handle
    0,                         // fb_flags
    0,                         // fb_buffer_count
    0,                         // fb_slots_used
    PTHREAD_MUTEX_INITIALIZER, // module_lock
    nullptr,                   // posted_buffer
    -1,                        // pmem_fd
    nullptr,                   // pmem_base
    {},                        // var_info
    {},                        // fix_info
    0,                         // xdpi
    0,                         // ydpi
    0,                         // fps
};
}

namespace {

void lock_module()
{
    pthread_mutex_lock(&HMI.module_lock);
}

void unlock_module()
{
    pthread_mutex_unlock(&HMI.module_lock);
}

// A child forked while another thread is inside the module finds every mutex free. The
// prepare handlers run in the reverse order of their making, so the innermost is made first
// and the mutexes are taken as the module nests them: module_lock, the mapping lock, the
// allocator's, the record's.
__attribute__((constructor)) void hold_mutexes_across_fork()
{
    hold_record_across_fork();
    hold_allocator_across_fork();
    hold_mapper_across_fork();
    pthread_atfork(lock_module, unlock_module, unlock_module);
}

} // namespace

int refuse_handle(const void* handle)
{
    __android_log_print(ANDROID_LOG_ERROR, kLogTag, "invalid gralloc handle (at %p)", handle);
    return -EINVAL;
}

int validate_handle(buffer_handle_t handle)
{
    return is_live_handle(handle) ? 0 : refuse_handle(handle);
}

int map_buffer(gralloc_module_t const* /* module */, private_handle_t* hnd, void** vaddr)
{
    const HandleOrigin origin = origin_of(hnd);
    // A handle never taken in here carries claims no one checked.
    if (origin == HandleOrigin::kUnknown)
        return refuse_handle(hnd);
    // A slot made here lives inside the framebuffer mapping.
    if (!(hnd->flags & private_handle_t::kHandleFramebuffer) || origin != HandleOrigin::kMade) {
        const uint32_t start = window_start(hnd);
        void* mapped =
            mmap(nullptr, window_length(hnd), PROT_READ | PROT_WRITE, MAP_SHARED, hnd->fd, static_cast<off_t>(start));
        if (mapped == MAP_FAILED) {
            int err = -errno;
            __android_log_print(ANDROID_LOG_ERROR, kLogTag, "Could not mmap %s", strerror(-err));
            return err;
        }
        hnd->base = static_cast<int>(reinterpret_cast<intptr_t>(mapped) + (hnd->offset - static_cast<int>(start)));
    }
    *vaddr = reinterpret_cast<void*>(static_cast<intptr_t>(hnd->base));
    return 0;
}

int unmap_buffer(gralloc_module_t const* /* module */, private_handle_t* hnd)
{
    // Only a slot taken in from another process has a mapping of its own.
    if (!(hnd->flags & private_handle_t::kHandleFramebuffer) || origin_of(hnd) == HandleOrigin::kReceived) {
        const uint32_t start = window_start(hnd);
        void* mapped =
            reinterpret_cast<void*>(static_cast<intptr_t>(hnd->base - (hnd->offset - static_cast<int>(start))));
        if (munmap(mapped, window_length(hnd)) < 0)
            __android_log_print(ANDROID_LOG_ERROR, kLogTag, "Could not unmap %s", strerror(errno));
    }
    hnd->base = 0;
    return 0;
}

int gralloc_module_open(const hw_module_t* module, const char* name, hw_device_t** device)
{
    if (!name || strcmp(name, GRALLOC_HARDWARE_GPU0) != 0)
        return fb_device_open(module, name, device);

    auto* dev = device_new<alloc_device_t>(module, gpu_close);
    if (!dev)
        return -ENOMEM;
    dev->alloc = gpu_alloc;
    dev->free = gpu_free;
    *device = &dev->common;
    return 0;
}

int gpu_close(hw_device_t* device)
{
    free(device);
    return 0;
}

private_handle_t* handle_new(int flags, int size)
{
    auto* hnd = static_cast<private_handle_t*>(calloc(1, sizeof(private_handle_t)));
    if (!hnd)
        return nullptr;
    hnd->common.version = sizeof(native_handle_t);
    hnd->common.numFds = private_handle_t::kNumFds;
    hnd->common.numInts = private_handle_t::kNumInts;
    hnd->fd = -1;
    hnd->magic = private_handle_t::kHandleMagic;
    hnd->flags = flags;
    hnd->size = size;
    hnd->owner_pid = getpid();
    if (record_handle(hnd, HandleOrigin::kMade) != 0) {
        free(hnd);
        return nullptr;
    }
    return hnd;
}

void handle_delete(private_handle_t* hnd)
{
    forget_handle(hnd);
    hnd->magic = 0;
    free(hnd);
}
