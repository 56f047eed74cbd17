// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// The copybit module record and its device's open and close.
#include "copybit_priv.h"

#include <errno.h>
#include <stdlib.h>

namespace {

hw_module_methods_t copybit_module_methods = {open_copybit};

} // namespace

extern "C" {

__attribute__((visibility("default"))) copybit_module_t HMI = {
    {
        HARDWARE_MODULE_TAG,              // tag
        1,                                // version_major
        0,                                // version_minor
        COPYBIT_HARDWARE_MODULE_ID,       // id
        "Morvane QMX7720 COPYBIT Module", // name
        "Morvane Electronics, Inc.",      // author
        &copybit_module_methods,          // methods
        nullptr,                          // dso
        {},                               // reserved
    },
};

} // extern "C"

// Every name opens a new blit device.
int open_copybit(const hw_module_t* module, const char* /*name*/, hw_device_t** device)
{
    auto* ctx = static_cast<copybit_context_t*>(calloc(1, sizeof(copybit_context_t)));
    if (!ctx)
        return -ENOMEM;
    ctx->device.common.tag = HARDWARE_DEVICE_TAG;
    ctx->device.common.version = 0;
    ctx->device.common.module = const_cast<hw_module_t*>(module);
    ctx->device.common.close = close_copybit;
    ctx->device.set_parameter = set_parameter_copybit;
    ctx->device.get = get_copybit;
    ctx->device.blit = blit_copybit;
    ctx->device.stretch = stretch_copybit;
    ctx->alpha = 255;
    ctx->render_flags = 0;
    *device = &ctx->device.common;
    return 0;
}

int close_copybit(hw_device_t* device)
{
    // The device header is the first member of the record, so the pointers are one.
    free(reinterpret_cast<copybit_context_t*>(device));
    return 0;
}
