// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// The blit device record and the operations the module's files share.
#pragma once

#include <hardware/copybit.h>
#include <render2d/qmx2drender.h>

#include <stdint.h>

constexpr char kLogTag[] = "copybit";

// Bits of render_flags: the transform in bits 0-2, dithering in bit 3.
constexpr uint8_t kTransformMask = 0x07;
constexpr uint8_t kRenderDither = 0x08;

// One per open; the platform's device pointer is the address of the whole record.
struct copybit_context_t {
    copybit_device_t device;
    uint8_t alpha;        /* plane alpha, 255 opaque */
    uint8_t render_flags; /* kTransformMask and kRenderDither bits */
};

int open_copybit(const hw_module_t* module, const char* name, hw_device_t** device);
int close_copybit(hw_device_t* device);
int set_parameter_copybit(copybit_device_t* dev, int name, int value);
int get_copybit(copybit_device_t* dev, int name);
int blit_copybit(copybit_device_t* dev, const copybit_image_t* dst, const copybit_image_t* src,
                 const copybit_region_t* region);
int stretch_copybit(copybit_device_t* dev, const copybit_image_t* dst, const copybit_image_t* src,
                    const copybit_rect_t* dst_rect, const copybit_rect_t* src_rect, const copybit_region_t* region);

// Checks that the image's handle has the graphics module's shape and that the image's bytes
// lie within the memory behind it, then describes it in the engine's record: the base address
// from the image, descriptor, offset and memory type from the handle. 0, or -EINVAL, logged.
int describe_image(const copybit_image_t& image, _qmx_img* img);

// Works out, for one clip rectangle already clamped to the destination image, the destination
// rectangle d and the source rectangle s that maps onto it. False when d holds no pixels.
bool compute_render_rects(uint8_t render_flags, const copybit_rect_t& dst_rect, const copybit_rect_t& src_rect,
                          const copybit_rect_t& clip, _qmx_rect* d, _qmx_rect* s);
