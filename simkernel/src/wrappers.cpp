// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// The libc entry points the simulated kernel interposes. Nothing here simulates anything: each
// wrapper asks the core, and passes the call to libc when the core does not serve it.
//
// This file must be built without _FILE_OFFSET_BITS=64 / _TIME_BITS=64, which would rename the
// symbols defined here.
#include "core.h"
#include "kernel.h"

#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>

namespace {

// The next definition of a symbol, normally libc's; a missing one is fatal.
template <typename Fn>
Fn resolve(const char* name)
{
    void* sym = dlsym(RTLD_NEXT, name);
    if (!sym) {
        fprintf(stderr, "simkernel: libc has no %s\n", name);
        abort();
    }
    return reinterpret_cast<Fn>(sym);
}

#define REAL(name, type) static auto real_fn = resolve<type>(name);

using open_fn = int (*)(const char*, int, ...);
using openat_fn = int (*)(int, const char*, int, ...);
using open2_fn = int (*)(const char*, int);
using openat2_fn = int (*)(int, const char*, int);
using ioctl_fn = int (*)(int, unsigned long, ...);
using mmap_fn = void* (*)(void*, size_t, int, int, int, off_t);
using mmap64_fn = void* (*)(void*, size_t, int, int, int, off64_t);
using opendir_fn = DIR* (*)(const char*);

bool takes_mode(int flags)
{
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE;
}

// Common path of every open flavour; real() makes the libc call.
template <typename Real>
int open_common(const char* path, int flags, mode_t mode, Real real)
{
    if (path && path[0] == '/' && simk::core::active()) {
        bool served;
        int r = simk::core::open(path, flags, mode, &served);
        if (served)
            return r;
    }
    return real();
}

int ioctl_common(int fd, unsigned long request, void* arg, ioctl_fn real)
{
    if (simk::core::active()) {
        bool served;
        int r = simk::core::ioctl(fd, request, arg, &served);
        if (served)
            return r;
    }
    return real(fd, request, arg);
}

bool mmap_fails(int fd)
{
    if (fd < 0 || !simk::core::active())
        return false;
    if (int err = simk::core::mmap_fault(fd)) {
        simk::trace("fault", "mmap(fd %d) fails with errno %d", fd, err);
        errno = err;
        return true;
    }
    return false;
}

} // namespace

// ---- the C library, as the drivers reach it ----

namespace simk::real {

int open(const char* path, int flags, mode_t mode)
{
    REAL("open", open_fn)
    return real_fn(path, flags, mode);
}

int ioctl(int fd, unsigned long request, void* arg)
{
    REAL("ioctl", ioctl_fn)
    return real_fn(fd, request, arg);
}

void* mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset)
{
    REAL("mmap", mmap_fn)
    return real_fn(addr, length, prot, flags, fd, offset);
}

DIR* opendir(const char* path)
{
    REAL("opendir", opendir_fn)
    return real_fn(path);
}

} // namespace simk::real

// ---- wrapped entry points ----

#define MODE_ARG(flags)                                                                        \
    mode_t mode = 0;                                                                           \
    if (takes_mode(flags)) {                                                                   \
        va_list ap;                                                                            \
        va_start(ap, flags);                                                                   \
        mode = static_cast<mode_t>(va_arg(ap, int));                                           \
        va_end(ap);                                                                            \
    }

extern "C" int open(const char* path, int flags, ...)
{
    MODE_ARG(flags)
    REAL("open", open_fn)
    return open_common(path, flags, mode, [&] { return real_fn(path, flags, mode); });
}

extern "C" int open64(const char* path, int flags, ...)
{
    MODE_ARG(flags)
    REAL("open64", open_fn)
    return open_common(path, flags, mode, [&] { return real_fn(path, flags, mode); });
}

extern "C" int __open_2(const char* path, int flags)
{
    REAL("__open_2", open2_fn)
    return open_common(path, flags, 0, [&] { return real_fn(path, flags); });
}

extern "C" int __open64_2(const char* path, int flags)
{
    REAL("__open64_2", open2_fn)
    return open_common(path, flags, 0, [&] { return real_fn(path, flags); });
}

extern "C" int openat(int dirfd, const char* path, int flags, ...)
{
    MODE_ARG(flags)
    REAL("openat", openat_fn)
    return open_common(path, flags, mode, [&] { return real_fn(dirfd, path, flags, mode); });
}

extern "C" int openat64(int dirfd, const char* path, int flags, ...)
{
    MODE_ARG(flags)
    REAL("openat64", openat_fn)
    return open_common(path, flags, mode, [&] { return real_fn(dirfd, path, flags, mode); });
}

extern "C" int __openat_2(int dirfd, const char* path, int flags)
{
    REAL("__openat_2", openat2_fn)
    return open_common(path, flags, 0, [&] { return real_fn(dirfd, path, flags); });
}

extern "C" int __openat64_2(int dirfd, const char* path, int flags)
{
    REAL("__openat64_2", openat2_fn)
    return open_common(path, flags, 0, [&] { return real_fn(dirfd, path, flags); });
}

extern "C" int ioctl(int fd, unsigned long request, ...)
{
    va_list ap;
    va_start(ap, request);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    REAL("ioctl", ioctl_fn)
    return ioctl_common(fd, request, arg, real_fn);
}

// Programs built with 64-bit time call this name instead.
extern "C" int __ioctl_time64(int fd, unsigned long request, ...)
{
    va_list ap;
    va_start(ap, request);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    REAL("__ioctl_time64", ioctl_fn)
    return ioctl_common(fd, request, arg, real_fn);
}

extern "C" void* mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset)
{
    if (mmap_fails(fd))
        return MAP_FAILED;
    REAL("mmap", mmap_fn)
    return real_fn(addr, length, prot, flags, fd, offset);
}

extern "C" void* mmap64(void* addr, size_t length, int prot, int flags, int fd, off64_t offset)
{
    if (mmap_fails(fd))
        return MAP_FAILED;
    REAL("mmap64", mmap64_fn)
    return real_fn(addr, length, prot, flags, fd, offset);
}

extern "C" DIR* opendir(const char* path)
{
    if (simk::core::active())
        if (const char* dir = simk::core::directory(path))
            return simk::real::opendir(dir);
    REAL("opendir", opendir_fn)
    return real_fn(path);
}
