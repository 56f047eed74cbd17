// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// What the wrapped libc entry points ask of the simulation. `served` false means: not a
// simulated device, pass the call to libc.
#pragma once

#include <poll.h>
#include <stdint.h>
#include <sys/stat.h>
#include <sys/types.h>

namespace simk::core {

// The calls the kernel can count and fail.
enum class Op {
    Open,
    Opendir,
    Ioctl,
    Mmap,
    Read,
    Write,
    Close,
    Dup,
    Dup2,
    Dup3,
    Fcntl,
    Poll,
    MemfdCreate,
    Ftruncate,
    Socket,
    Socketpair
};

// True when the kernel is on and the calling thread is not the kernel's own.
bool active();
int open(const char* path, int flags, mode_t mode, bool* served);
int ioctl(int fd, unsigned long request, void* arg, bool* served);
// The real directory standing in for path, or null.
const char* directory(const char* path);

// Counts a call on a descriptor (or on a set of them, for poll) and returns the errno it must
// fail with, or 0. `request`: fcntl's command.
int check_fd(Op op, int fd, unsigned long request = 0);
int check_poll(const pollfd* fds, nfds_t n);
// Counts a call named by a path or name and returns the errno it must fail with, or 0.
int check_named(Op op, const char* target);

// mmap() of a descriptor: counted and failed as any call on one, and served by its driver when
// the driver maps its files itself; `served` false otherwise (then libc maps it).
void* mmap(void* addr, size_t length, int prot, int flags, int fd, int64_t offset, bool* served);
// For fstat of a file no one linked (a memfd): the type and device number its driver tells,
// true when a driver tells them.
bool stat_as(int fd, mode_t* type, dev_t* rdev);
// ftruncate (request 0) or an fcntl command on a driver's file that the driver answers itself;
// `served` false otherwise.
int file_call(int fd, unsigned long request, bool* served);

// write() on a descriptor whose driver serves writes; `served` false otherwise.
ssize_t write(int fd, const void* data, size_t len, bool* served);

// Descriptor bookkeeping after the real call succeeded.
void closed(int fd);
void duplicated(int from, int to);
// A descriptor made by a call the kernel does not serve: whatever the number meant is gone.
void created(int fd);

} // namespace simk::core
