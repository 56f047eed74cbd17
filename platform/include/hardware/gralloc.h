// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// The graphics memory module's records: the module record with the buffer mapper, the
// allocation device, and the buffer usage bits.
#pragma once

#include <cutils/native_handle.h>
#include <hardware/hardware.h>

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define GRALLOC_HARDWARE_MODULE_ID "gralloc"
#define GRALLOC_HARDWARE_GPU0 "gpu0"
#define GRALLOC_HARDWARE_FB0 "fb0"

// Buffer usage bits.
enum {
    GRALLOC_USAGE_SW_READ_NEVER = 0x00000000,
    GRALLOC_USAGE_SW_READ_RARELY = 0x00000002,
    GRALLOC_USAGE_SW_READ_OFTEN = 0x00000003,
    GRALLOC_USAGE_SW_READ_MASK = 0x0000000F,

    GRALLOC_USAGE_SW_WRITE_NEVER = 0x00000000,
    GRALLOC_USAGE_SW_WRITE_RARELY = 0x00000020,
    GRALLOC_USAGE_SW_WRITE_OFTEN = 0x00000030,
    GRALLOC_USAGE_SW_WRITE_MASK = 0x000000F0,

    GRALLOC_USAGE_HW_TEXTURE = 0x00000100,
    GRALLOC_USAGE_HW_RENDER = 0x00000200,
    // The board's 2D engine; either bit means the buffer must be physically contiguous.
    GRALLOC_USAGE_HW_2D = 0x00000C00,
    GRALLOC_USAGE_HW_FB = 0x00001000,
    GRALLOC_USAGE_HW_MASK = 0x00001F00,
};

typedef struct gralloc_module_t {
    struct hw_module_t common;

    // Takes a handle that arrived from another process into this one.
    int (*registerBuffer)(struct gralloc_module_t const* module, buffer_handle_t handle);
    int (*unregisterBuffer)(struct gralloc_module_t const* module, buffer_handle_t handle);
    // Locks the buffer for the given usage; software usage also hands back its address.
    int (*lock)(struct gralloc_module_t const* module, buffer_handle_t handle, int usage, int l, int t, int w, int h,
                void** vaddr);
    int (*unlock)(struct gralloc_module_t const* module, buffer_handle_t handle);
    // Module-specific operations, each with its own arguments.
    int (*perform)(struct gralloc_module_t const* module, int operation, ...);

    void* reserved_proc[7];
} gralloc_module_t;

typedef struct alloc_device_t {
    struct hw_device_t common;

    // Allocates a w x h buffer of the format for the usage; hands back the handle and the
    // stride in pixels. 0 or a negative errno value.
    int (*alloc)(struct alloc_device_t* dev, int w, int h, int format, int usage, buffer_handle_t* handle, int* stride);
    int (*free)(struct alloc_device_t* dev, buffer_handle_t handle);

    void* reserved_proc[8];
} alloc_device_t;

static inline int gralloc_open(const struct hw_module_t* module, struct alloc_device_t** device)
{
    return module->methods->open(module, GRALLOC_HARDWARE_GPU0, (struct hw_device_t**)device);
}

static inline int gralloc_close(struct alloc_device_t* device)
{
    return device->common.close(&device->common);
}

#ifdef __cplusplus
}

static_assert(sizeof(gralloc_module_t) == 176, "gralloc_module_t is 176 bytes");
static_assert(offsetof(gralloc_module_t, common) == 0, "common at 0");
static_assert(offsetof(gralloc_module_t, registerBuffer) == 128, "registerBuffer at 128");
static_assert(offsetof(gralloc_module_t, unregisterBuffer) == 132, "unregisterBuffer at 132");
static_assert(offsetof(gralloc_module_t, lock) == 136, "lock at 136");
static_assert(offsetof(gralloc_module_t, unlock) == 140, "unlock at 140");
static_assert(offsetof(gralloc_module_t, perform) == 144, "perform at 144");
static_assert(offsetof(gralloc_module_t, reserved_proc) == 148, "reserved_proc at 148");

static_assert(sizeof(alloc_device_t) == 104, "alloc_device_t is 104 bytes");
static_assert(offsetof(alloc_device_t, common) == 0, "common at 0");
static_assert(offsetof(alloc_device_t, alloc) == 64, "alloc at 64");
static_assert(offsetof(alloc_device_t, free) == 68, "free at 68");
static_assert(offsetof(alloc_device_t, reserved_proc) == 72, "reserved_proc at 72");
#endif
