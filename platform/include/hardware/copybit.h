// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// The blitter module's records: device operations, images, rectangles, clip regions.
#pragma once

#include <cutils/native_handle.h>
#include <hardware/hardware.h>

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define COPYBIT_HARDWARE_MODULE_ID "copybit"

// Parameter names of set_parameter.
enum {
    COPYBIT_ROTATION_DEG = 1, /* 0, 90, 180 or 270 */
    COPYBIT_PLANE_ALPHA = 2,  /* 0 (transparent) to 255 (opaque) */
    COPYBIT_DITHER = 3,       /* COPYBIT_ENABLE or COPYBIT_DISABLE */
    COPYBIT_TRANSFORM = 4,    /* COPYBIT_TRANSFORM_* bits */
};

// Capability names of get.
enum {
    COPYBIT_MINIFICATION_LIMIT = 1,
    COPYBIT_MAGNIFICATION_LIMIT = 2,
    COPYBIT_SCALING_FRAC_BITS = 3,
    COPYBIT_ROTATION_STEP_DEG = 4,
};

enum {
    COPYBIT_DISABLE = 0,
    COPYBIT_ENABLE = 1,
};

// Transform bits: the flips apply to the source as it is read, then the clockwise rotation.
enum {
    COPYBIT_TRANSFORM_FLIP_H = 0x01,
    COPYBIT_TRANSFORM_FLIP_V = 0x02,
    COPYBIT_TRANSFORM_ROT_90 = 0x04,
    COPYBIT_TRANSFORM_ROT_180 = 0x03,
    COPYBIT_TRANSFORM_ROT_270 = 0x07,
};

typedef struct copybit_module_t {
    struct hw_module_t common;
} copybit_module_t;

typedef struct copybit_image_t {
    uint32_t w;     /* pixels, also the row pitch */
    uint32_t h;     /* pixels */
    int32_t format; /* platform pixel format */
    void* base;     /* address of the first pixel in this process, or null */
    native_handle_t* handle;
} copybit_image_t;

// Edges; right and bottom are exclusive.
typedef struct copybit_rect_t {
    int l;
    int t;
    int r;
    int b;
} copybit_rect_t;

// A clip region is walked with next, which fills rect and returns non-zero while it yields one.
typedef struct copybit_region_t {
    int (*next)(const struct copybit_region_t* region, copybit_rect_t* rect);
} copybit_region_t;

typedef struct copybit_device_t {
    struct hw_device_t common;

    int (*set_parameter)(struct copybit_device_t* dev, int name, int value);
    int (*get)(struct copybit_device_t* dev, int name);
    int (*blit)(struct copybit_device_t* dev, const copybit_image_t* dst, const copybit_image_t* src,
                const copybit_region_t* region);
    int (*stretch)(struct copybit_device_t* dev, const copybit_image_t* dst, const copybit_image_t* src,
                   const copybit_rect_t* dst_rect, const copybit_rect_t* src_rect, const copybit_region_t* region);
} copybit_device_t;

#ifdef __cplusplus
}

static_assert(sizeof(copybit_module_t) == 128, "copybit_module_t is 128 bytes");
static_assert(sizeof(copybit_image_t) == 20, "copybit_image_t is 20 bytes");
static_assert(offsetof(copybit_image_t, w) == 0 && offsetof(copybit_image_t, h) == 4 &&
                  offsetof(copybit_image_t, format) == 8 && offsetof(copybit_image_t, base) == 12 &&
                  offsetof(copybit_image_t, handle) == 16,
              "copybit_image_t layout");
static_assert(sizeof(copybit_rect_t) == 16, "copybit_rect_t is 16 bytes");
static_assert(offsetof(copybit_rect_t, l) == 0 && offsetof(copybit_rect_t, t) == 4 &&
                  offsetof(copybit_rect_t, r) == 8 && offsetof(copybit_rect_t, b) == 12,
              "copybit_rect_t layout");
static_assert(sizeof(copybit_region_t) == 4, "copybit_region_t is 4 bytes");
static_assert(sizeof(copybit_device_t) == 80, "copybit_device_t is 80 bytes");
static_assert(offsetof(copybit_device_t, set_parameter) == 64 && offsetof(copybit_device_t, get) == 68 &&
                  offsetof(copybit_device_t, blit) == 72 && offsetof(copybit_device_t, stretch) == 76,
              "copybit_device_t layout");
#endif
