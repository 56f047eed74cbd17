// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// The blit device's state and capabilities: set_parameter and get.
#include "copybit_priv.h"

#include <log/log.h>

#include <errno.h>

namespace {

// Relies on the device header being the record's first member. A null pointer stays null through
// the cast, so callers can test the result.
copybit_context_t* context_of(copybit_device_t* dev)
{
    return reinterpret_cast<copybit_context_t*>(dev);
}

// Rotation and transform both write bits 0-2; dithering keeps its bit.
void set_transform(copybit_context_t* ctx, uint8_t transform)
{
    // Masking both sides keeps either field from leaking into the other: flags 0x0A with transform
    // 0x0C give 0x08 | 0x04 = 0x0C.
    ctx->render_flags = static_cast<uint8_t>((ctx->render_flags & ~kTransformMask) | (transform & kTransformMask));
}

// Replaces the whole transform, flips included. Only these four values match: 360 or -90 gets
// -EINVAL and leaves the flags as they were.
int set_rotation(copybit_context_t* ctx, int degrees)
{
    switch (degrees) {
    case 0:
        set_transform(ctx, 0);
        return 0;
    case 90:
        set_transform(ctx, COPYBIT_TRANSFORM_ROT_90);
        return 0;
    case 180:
        set_transform(ctx, COPYBIT_TRANSFORM_ROT_180);
        return 0;
    case 270:
        set_transform(ctx, COPYBIT_TRANSFORM_ROT_270);
        return 0;
    default:
        __android_log_print(ANDROID_LOG_ERROR, kLogTag,
                            "set_parameter_copybit::Invalid value for COPYBIT_ROTATION_DEG");
        return -EINVAL;
    }
}

} // namespace

int set_parameter_copybit(copybit_device_t* dev, int name, int value)
{
    copybit_context_t* ctx = context_of(dev);
    if (!ctx)
        return -EINVAL;
    switch (name) {
    case COPYBIT_ROTATION_DEG:
        return set_rotation(ctx, value);
    case COPYBIT_PLANE_ALPHA:
        // Clamped before narrowing, since a bare cast would turn 256 into 0, fully transparent.
        ctx->alpha = static_cast<uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value);
        return 0;
    case COPYBIT_DITHER:
        // Any other value leaves the dither bit alone and still returns 0.
        if (value == COPYBIT_ENABLE)
            ctx->render_flags |= kRenderDither;
        else if (value == COPYBIT_DISABLE)
            ctx->render_flags &= static_cast<uint8_t>(~kRenderDither);
        return 0;
    case COPYBIT_TRANSFORM:
        set_transform(ctx, static_cast<uint8_t>(value));
        return 0;
    default:
        return -EINVAL;
    }
}

// Answers are constants, the same for every device; errors are negative, so callers can tell them
// apart.
int get_copybit(copybit_device_t* dev, int name)
{
    if (!dev)
        return -EINVAL;
    switch (name) {
    case COPYBIT_MINIFICATION_LIMIT:
        return 63;
    case COPYBIT_MAGNIFICATION_LIMIT:
        return 63;
    case COPYBIT_SCALING_FRAC_BITS:
        return 32;
    case COPYBIT_ROTATION_STEP_DEG:
        return 90;
    default:
        return -EINVAL;
    }
}
