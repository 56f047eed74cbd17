// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// Test hook of the stand-in log: every formatted line is also handed to a capture function.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*android_log_capture_fn)(int prio, const char* tag, const char* text, void* ctx);

// Installs (or, with a null function, removes) the capture; lines still go to standard error
// unless quiet is non-zero.
void android_log_set_capture(android_log_capture_fn fn, void* ctx, int quiet);

#ifdef __cplusplus
}
#endif
