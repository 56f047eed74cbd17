// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// The framebuffer device record: the display's description and the post operation.
#pragma once

#include <cutils/native_handle.h>
#include <hardware/hardware.h>

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// A display device as the module hands it out. The common record must stay first: framebuffer_open
// and framebuffer_close treat a pointer to it and a pointer to the whole record as the same
// address.
typedef struct framebuffer_device_t {
    struct hw_device_t common;

    uint32_t flags;
    uint32_t width;  /* px */
    uint32_t height; /* px */
    // Counted in pixels, so a row's length in bytes is this times the pixel size of format.
    uint32_t stride; /* px */
    int format;      /* HAL_PIXEL_FORMAT_* */
    float xdpi;
    float ydpi;
    float fps;
    int minSwapInterval;
    int maxSwapInterval;

    // These 32 bytes keep the function pointers in place: 104 + 8 * 4 = 136, where setSwapInterval
    // starts.
    int reserved[8];

    int (*setSwapInterval)(struct framebuffer_device_t* window, int interval);
    int (*setUpdateRect)(struct framebuffer_device_t* window, int left, int top, int width, int height);
    // Shows the buffer on the display.
    int (*post)(struct framebuffer_device_t* dev, buffer_handle_t buffer);
    int (*compositionComplete)(struct framebuffer_device_t* dev);

    void* reserved_proc[8];
} framebuffer_device_t;

// Asks the module's own open method for the device named "fb0" and returns its status unchanged.
// The cast lets that method store a plain hw_device_t pointer. Neither module nor its methods
// table is checked, so both must be non-null.
static inline int framebuffer_open(const struct hw_module_t* module, struct framebuffer_device_t** device)
{
    return module->methods->open(module, "fb0", (struct hw_device_t**)device);
}

// Goes through the close pointer in the common record, so device must be non-null and come from a
// successful framebuffer_open.
static inline int framebuffer_close(struct framebuffer_device_t* device)
{
    return device->common.close(&device->common);
}

#ifdef __cplusplus
}

// The offsets hold only where pointers take 4 bytes: the last eight start at 152 and end at 152 +
// 8 * 4 = 184. A field added, removed or resized breaks the build here instead of shifting the
// operations for separately built modules.
static_assert(sizeof(framebuffer_device_t) == 184, "framebuffer_device_t is 184 bytes");
static_assert(offsetof(framebuffer_device_t, common) == 0, "common at 0");
static_assert(offsetof(framebuffer_device_t, flags) == 64, "flags at 64");
static_assert(offsetof(framebuffer_device_t, width) == 68, "width at 68");
static_assert(offsetof(framebuffer_device_t, height) == 72, "height at 72");
static_assert(offsetof(framebuffer_device_t, stride) == 76, "stride at 76");
static_assert(offsetof(framebuffer_device_t, format) == 80, "format at 80");
static_assert(offsetof(framebuffer_device_t, xdpi) == 84, "xdpi at 84");
static_assert(offsetof(framebuffer_device_t, ydpi) == 88, "ydpi at 88");
static_assert(offsetof(framebuffer_device_t, fps) == 92, "fps at 92");
static_assert(offsetof(framebuffer_device_t, minSwapInterval) == 96, "minSwapInterval at 96");
static_assert(offsetof(framebuffer_device_t, maxSwapInterval) == 100, "maxSwapInterval at 100");
static_assert(offsetof(framebuffer_device_t, reserved) == 104, "reserved at 104");
static_assert(offsetof(framebuffer_device_t, setSwapInterval) == 136, "setSwapInterval at 136");
static_assert(offsetof(framebuffer_device_t, setUpdateRect) == 140, "setUpdateRect at 140");
static_assert(offsetof(framebuffer_device_t, post) == 144, "post at 144");
static_assert(offsetof(framebuffer_device_t, compositionComplete) == 148, "compositionComplete at 148");
static_assert(offsetof(framebuffer_device_t, reserved_proc) == 152, "reserved_proc at 152");
#endif
