// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// Internal interface between the simulated kernel's core and its drivers.
//
// A driver claims device paths on open and hands back a real kernel descriptor (a memfd or a
// socket), so mmap, read, close and dup work unchanged. The core identifies the descriptor
// once, when it is opened, and follows it through dup and close; requests on it, and on any
// descriptor of an inode the driver registered, go to the driver. Drivers call libc only
// through real:: (or while InKernel), never a wrapped entry point.
#pragma once

#include <dirent.h>
#include <limits.h>
#include <poll.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <mutex>
#include <string>

namespace simk {

// open(): the path is not this driver's; neither a descriptor (1 is one) nor an errno value.
constexpr int kNotMine = INT_MIN;

struct Driver {
    const char* name; // trace category, fault target of its descriptors' calls
    // Returns a real descriptor, a negative errno value, or kNotMine.
    int (*open)(const char* path, int flags);
    // Serves a request on a descriptor of a file the driver opened or registered; returns the
    // request's result (0 or more) or a negative errno value.
    int (*ioctl)(int fd, void* cookie, unsigned long request, void* arg);
    // For opendir: a real directory standing in for path, or null. May be null.
    const char* (*directory)(const char* path);
    // Drops every state and goes back to the default settings.
    void (*reset)();
    // One setting "key=value" (the key without the driver prefix); false if unknown.
    bool (*configure)(const std::string& key, const std::string& value);
    // Serves write() on the driver's files: the byte count taken or a negative errno value.
    // Null: the write goes to the descriptor itself.
    ssize_t (*write)(void* cookie, const void* data, size_t len) = nullptr;
    // The last descriptor of a file the driver opened was closed in this process. May be null.
    void (*release)(void* cookie) = nullptr;
    // A descriptor that arrived from elsewhere and that no registered inode names: true when
    // it is a file of this driver (told from the file itself), whose cookie is then null.
    // May be null.
    bool (*adopt)(int fd, const struct stat64& st) = nullptr;
    // Serves mmap on the driver's files: the address or MAP_FAILED with errno set. Null: the
    // descriptor itself is mapped.
    void* (*mmap)(int fd, void* addr, size_t length, int prot, int flags, int64_t offset) = nullptr;
    // Not 0: the driver's files are character devices of this number, as fstat tells them
    // (of size 0), which are neither truncated nor sealed. 0: the descriptor answers itself.
    dev_t device = 0;
};

// Registration runs from static initialisers of the driver files.
void register_driver(const Driver* driver);
// A driver's lock, taken with the others before the kernel's own around a fork and given back
// on both sides, so that a child forked while another thread is inside the kernel finds every
// lock free. A driver takes the kernel's lock while it holds its own, never another driver's.
void hold_across_fork(std::mutex* lock);
// From a driver's open: the cookie that later calls on the descriptor it returns carry, in
// place of the one registered for its inode (files that share an inode tell themselves apart
// so).
void set_open_cookie(void* cookie);
// The cookie of fd when the core knows it as a file of driver opened here, or null.
void* cookie_of(int fd, const Driver* driver);
// Routes requests on descriptors of fd's inode to driver, with cookie handed back.
void register_file(int fd, const Driver* driver, void* cookie);
void unregister_file(int fd);

// While one lives, the running thread is the kernel's own: its calls through the wrapped entry
// points are neither counted nor failed. Driver threads hold one for their whole life.
class InKernel {
public:
    InKernel();
    ~InKernel();
    InKernel(const InKernel&) = delete;
    InKernel& operator=(const InKernel&) = delete;
};
bool in_kernel();

// A descriptor the kernel keeps for itself, moved above the standard ones (keeping its
// close-on-exec flag), so that a program started with one of those closed never writes into
// device memory. Returns the descriptor to use; on failure fd itself.
int off_stdio(int fd);

void trace(const char* category, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// The C library's own entry points.
namespace real {
int open(const char* path, int flags, mode_t mode = 0);
int ioctl(int fd, unsigned long request, void* arg);
void* mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset);
void* mmap64(void* addr, size_t length, int prot, int flags, int fd, int64_t offset);
int fstat(int fd, struct stat64* st);
DIR* opendir(const char* path);
int close(int fd);
ssize_t read(int fd, void* buf, size_t len);
ssize_t write(int fd, const void* buf, size_t len);
int memfd_create(const char* name, unsigned flags);
int socketpair(int domain, int type, int protocol, int fds[2]);
int poll(pollfd* fds, nfds_t n, int timeout);
} // namespace real

} // namespace simk
