// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// Internal interface between the simulated kernel's core and its drivers.
//
// A driver claims device paths on open and hands back a real kernel descriptor (a memfd or a
// socket), so mmap, read, write, close and dup work unchanged; the core remembers the
// descriptor's inode and routes later requests on any descriptor of that inode to the driver.
// Drivers call libc only through real::, never a wrapped entry point.
#pragma once

#include <dirent.h>
#include <stdarg.h>
#include <stddef.h>
#include <sys/types.h>

#include <string>

namespace simk {

constexpr int kNotMine = 1; // open(): the path is not this driver's

struct Driver {
    const char* name; // trace category, fault target for mappings
    // Returns a real descriptor, a negative errno value, or kNotMine.
    int (*open)(const char* path, int flags);
    // Serves a request on a descriptor whose inode the driver registered; returns the request's
    // result (0 or more) or a negative errno value.
    int (*ioctl)(int fd, void* cookie, unsigned long request, void* arg);
    // For opendir: a real directory standing in for path, or null. May be null.
    const char* (*directory)(const char* path);
    // Drops every state and goes back to the default settings.
    void (*reset)();
    // One setting "key=value" (the key without the driver prefix); false if unknown.
    bool (*configure)(const std::string& key, const std::string& value);
};

// Registration runs from static initialisers of the driver files.
void register_driver(const Driver* driver);
// Routes requests on descriptors of fd's inode to driver, with cookie handed back.
void register_file(int fd, const Driver* driver, void* cookie);
void unregister_file(int fd);

void trace(const char* category, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// The C library's own entry points.
namespace real {
int open(const char* path, int flags, mode_t mode = 0);
int ioctl(int fd, unsigned long request, void* arg);
void* mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset);
DIR* opendir(const char* path);
} // namespace real

} // namespace simk
