// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// Hardware module and device records, and the module loader.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define HARDWARE_MODULE_TAG 0x48574D54 /* 'HWMT' */
#define HARDWARE_DEVICE_TAG 0x48574454 /* 'HWDT' */

// The exported symbol a loader takes a module's record from.
#define HAL_MODULE_INFO_SYM HMI
#define HAL_MODULE_INFO_SYM_AS_STR "HMI"

struct hw_module_t;
struct hw_device_t;

typedef struct hw_module_methods_t {
    int (*open)(const struct hw_module_t* module, const char* id, struct hw_device_t** device);
} hw_module_methods_t;

typedef struct hw_module_t {
    uint32_t tag;
    uint16_t version_major;
    uint16_t version_minor;
    const char* id;
    const char* name;
    const char* author;
    struct hw_module_methods_t* methods;
    void* dso; /* the loader's handle of the library */
    uint32_t reserved[32 - 7];
} hw_module_t;

typedef struct hw_device_t {
    uint32_t tag;
    uint32_t version;
    struct hw_module_t* module;
    uint32_t reserved[12];
    int (*close)(struct hw_device_t* device);
} hw_device_t;

// Finds <id>.tavrin.so in the module directories, loads it and hands back its checked record.
// Returns 0, or -ENOENT when no module file exists, -EINVAL when its record is not the module
// asked for.
int hw_get_module(const char* id, const struct hw_module_t** module);

#ifdef __cplusplus
}

static_assert(sizeof(hw_module_t) == 128, "hw_module_t is 128 bytes");
static_assert(offsetof(hw_module_t, id) == 8 && offsetof(hw_module_t, methods) == 20 &&
                  offsetof(hw_module_t, dso) == 24 && offsetof(hw_module_t, reserved) == 28,
              "hw_module_t layout");
static_assert(sizeof(hw_device_t) == 64, "hw_device_t is 64 bytes");
static_assert(offsetof(hw_device_t, module) == 8 && offsetof(hw_device_t, close) == 60, "hw_device_t layout");
#endif
