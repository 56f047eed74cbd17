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

// Describes the graphics memory module to the hardware layer and supplies the functions for a
// handle's life. The platform reaches the mapper functions through the record below, and devices
// through gralloc_module_open, which picks one by name. A handle starts in handle_new with no
// descriptor and no address, map_buffer gives it a base, unmap_buffer takes that away, and
// handle_delete frees the record last. The handle functions here take no lock, so keeping two
// threads off one handle is left to their callers.
hw_module_methods_t gralloc_module_methods = {gralloc_module_open};

} // namespace

extern "C" {
// The initialisers go by position and must follow the field order of private_module_t. The lone -1
// is pmem_fd, not set up yet; 0 would pass for an open descriptor.
GRALLOC_EXPORT private_module_t HMI = {
    {
        {
            HARDWARE_MODULE_TAG,
            1,
            0,
            GRALLOC_HARDWARE_MODULE_ID,
            "Graphics Memory Allocator Module",
            "Fenwright",
            &gralloc_module_methods,
            nullptr,
            {},
        },
        gralloc_register_buffer,
        gralloc_unregister_buffer,
        gralloc_lock,
        gralloc_unlock,
        gralloc_perform,
        {},
    },
    nullptr,
    0,
    0,
    0,
    PTHREAD_MUTEX_INITIALIZER,
    nullptr,
    -1,
    nullptr,
    {},
    {},
    0,
    0,
    0,
};
}

int validate_handle(buffer_handle_t handle)
{
    auto* hnd = reinterpret_cast<const private_handle_t*>(handle);
    // The header is checked before magic is read: a smaller handle has no magic field.
    if (!handle || handle->version != static_cast<int>(sizeof(native_handle_t)) ||
        handle->numInts != private_handle_t::kNumInts || handle->numFds != private_handle_t::kNumFds ||
        hnd->magic != private_handle_t::kHandleMagic) {
        __android_log_print(ANDROID_LOG_ERROR, kLogTag, "invalid gralloc handle (at %p)", handle);
        return -EINVAL;
    }
    return 0;
}

// A slot lives inside the framebuffer mapping; anything else is mapped from offset 0 of its
// descriptor so that the offset inside the memory stays where the handle says.
int map_buffer(gralloc_module_t const* /* module */, private_handle_t* hnd, void** vaddr)
{
    if (!(hnd->flags & private_handle_t::kHandleFramebuffer)) {
        // The length counts from the descriptor's start: size 4096 at offset 8192 maps 12288
        // bytes, and base becomes the mapping's address plus 8192.
        size_t size = static_cast<size_t>(static_cast<uint32_t>(hnd->size)) + static_cast<uint32_t>(hnd->offset);
        void* mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, hnd->fd, 0);
        if (mapped == MAP_FAILED) {
            // Saved first, since logging may change errno.
            int err = -errno;
            __android_log_print(ANDROID_LOG_ERROR, kLogTag, "Could not mmap %s", strerror(-err));
            return err;
        }
        hnd->base = static_cast<int>(reinterpret_cast<intptr_t>(mapped) + hnd->offset);
    }
    *vaddr = reinterpret_cast<void*>(static_cast<intptr_t>(hnd->base));
    return 0;
}

int unmap_buffer(gralloc_module_t const* /* module */, private_handle_t* hnd)
{
    if (!(hnd->flags & private_handle_t::kHandleFramebuffer)) {
        // Takes off the offset map_buffer added, because munmap needs the mapping's start; size
        // and offset must not have changed in between.
        void* start = reinterpret_cast<void*>(static_cast<intptr_t>(hnd->base - hnd->offset));
        size_t size = static_cast<size_t>(static_cast<uint32_t>(hnd->size)) + static_cast<uint32_t>(hnd->offset);
        if (munmap(start, size) < 0)
            __android_log_print(ANDROID_LOG_ERROR, kLogTag, "Could not unmap %s", strerror(errno));
    }
    // Cleared for a framebuffer slot too, though its memory stays mapped.
    hnd->base = 0;
    return 0;
}

int gralloc_module_open(const hw_module_t* module, const char* name, hw_device_t** device)
{
    // Any other name, null included, is left to fb_device_open to judge.
    if (!name || strcmp(name, GRALLOC_HARDWARE_GPU0) != 0)
        return fb_device_open(module, name, device);

    auto* dev = static_cast<alloc_device_t*>(calloc(1, sizeof(alloc_device_t)));
    if (!dev)
        return -ENOMEM;
    dev->common.tag = HARDWARE_DEVICE_TAG;
    dev->common.version = 0;
    dev->common.module = const_cast<hw_module_t*>(module);
    dev->common.close = gpu_close;
    dev->alloc = gpu_alloc;
    dev->free = gpu_free;
    *device = &dev->common;
    return 0;
}

int gpu_close(hw_device_t* device)
{
    // common is the device's first member, so this is the pointer calloc returned.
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
    // calloc's 0 would be a valid descriptor number. offset, base and lock_state do keep their 0:
    // not mapped, not locked.
    hnd->fd = -1;
    hnd->magic = private_handle_t::kHandleMagic;
    hnd->flags = flags;
    hnd->size = size;
    hnd->owner_pid = getpid();
    return hnd;
}

// Neither unmaps the memory nor closes fd; after the free nothing here remembers either.
void handle_delete(private_handle_t* hnd)
{
    hnd->magic = 0;
    free(hnd);
}
