// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// The "fb0" framebuffer device's open. The device itself is not there yet: "fb0" reports no
// such device, and every other name is refused.
#include "gralloc_priv.h"

#include <errno.h>
#include <string.h>

int fb_device_open(const hw_module_t* /* module */, const char* name, hw_device_t** /* device */)
{
    if (!name || strcmp(name, GRALLOC_HARDWARE_FB0) != 0)
        return -EINVAL;
    return -ENODEV;
}
