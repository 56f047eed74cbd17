// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// What the wrapped libc entry points ask of the simulation. `served` false means: not a
// simulated device, pass the call to libc.
#pragma once

#include <sys/types.h>

namespace simk::core {

bool active();
int open(const char* path, int flags, mode_t mode, bool* served);
int ioctl(int fd, unsigned long request, void* arg, bool* served);
// The errno a mapping of fd must fail with, or 0.
int mmap_fault(int fd);
// The real directory standing in for path, or null.
const char* directory(const char* path);

} // namespace simk::core
