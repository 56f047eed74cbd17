// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// Module files the loader's tests load: a good one, one with a foreign id, one without a record.
#include <hardware/hardware.h>

#if defined(FIXTURE_GOOD) || defined(FIXTURE_WRONGID)
#ifdef FIXTURE_GOOD
#define FIXTURE_ID "loadertest"
#else
#define FIXTURE_ID "other"
#endif
extern "C" {
__attribute__((visibility("default"))) hw_module_t HMI = {
    HARDWARE_MODULE_TAG, 1, 0, FIXTURE_ID, "loader fixture", "tavrin", nullptr, nullptr, {},
};
}
#else
extern "C" {
__attribute__((visibility("default"))) int not_a_module = 1;
}
#endif
