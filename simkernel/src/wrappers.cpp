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
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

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

// The libc functions behind the wrappers, looked up when the library is loaded, before the
// program can have a second thread: a lookup on a wrapper's first call could be under way in
// another thread when the program forks, and the child would wait for good on what that thread
// held (the lookup's guard, the loader's lock).
// clang-format off
#define REAL_FUNCTIONS(X) \
    X(__ioctl_time64) X(__open64_2) X(__open_2) X(__openat64_2) X(__openat_2) X(close) \
    X(dup) X(dup2) X(dup3) X(fcntl) X(fcntl64) X(fstat) \
    X(fstat64) X(ftruncate) X(ftruncate64) X(ioctl) X(memfd_create) X(mmap) \
    X(mmap64) X(open) X(open64) X(openat) X(openat64) X(opendir) \
    X(poll) X(read) X(socket) X(socketpair) X(write)
// clang-format on

enum RealIndex {
#define REAL_INDEX(name) kReal_##name,
    REAL_FUNCTIONS(REAL_INDEX)
#undef REAL_INDEX
        kRealCount
};

constexpr const char* kRealNames[] = {
#define REAL_NAME(name) #name,
    REAL_FUNCTIONS(REAL_NAME)
#undef REAL_NAME
};

void* real_functions[kRealCount]; // null until found; one this libc lacks stays null

__attribute__((constructor)) void find_real_functions()
{
    for (int i = 0; i < kRealCount; i++)
        if (!__atomic_load_n(&real_functions[i], __ATOMIC_ACQUIRE))
            __atomic_store_n(&real_functions[i], dlsym(RTLD_NEXT, kRealNames[i]), __ATOMIC_RELEASE);
}

// A call made before the library's constructor ran (from another library's) finds its own.
template <typename Fn>
Fn real_function(RealIndex i)
{
    void* fn = __atomic_load_n(&real_functions[i], __ATOMIC_ACQUIRE);
    if (!fn) {
        fn = reinterpret_cast<void*>(resolve<Fn>(kRealNames[i]));
        __atomic_store_n(&real_functions[i], fn, __ATOMIC_RELEASE);
    }
    return reinterpret_cast<Fn>(fn);
}

#define REAL(name, type) const auto real_fn = real_function<type>(kReal_##name);

using open_fn = int (*)(const char*, int, ...);
using openat_fn = int (*)(int, const char*, int, ...);
using open2_fn = int (*)(const char*, int);
using openat2_fn = int (*)(int, const char*, int);
using ioctl_fn = int (*)(int, unsigned long, ...);
using mmap_fn = void* (*)(void*, size_t, int, int, int, off_t);
using mmap64_fn = void* (*)(void*, size_t, int, int, int, off64_t);
using opendir_fn = DIR* (*)(const char*);
using close_fn = int (*)(int);
using read_fn = ssize_t (*)(int, void*, size_t);
using write_fn = ssize_t (*)(int, const void*, size_t);
using dup_fn = int (*)(int);
using dup2_fn = int (*)(int, int);
using dup3_fn = int (*)(int, int, int);
using poll_fn = int (*)(pollfd*, nfds_t, int);
using fcntl_fn = int (*)(int, int, ...);
using memfd_fn = int (*)(const char*, unsigned);
using ftruncate_fn = int (*)(int, off_t);
using ftruncate64_fn = int (*)(int, off64_t);
using socket_fn = int (*)(int, int, int);
using socketpair_fn = int (*)(int, int, int, int*);
using fstat_fn = int (*)(int, struct stat*);
using fstat64_fn = int (*)(int, struct stat64*);

using simk::core::Op;

// Fails the call with err when err is set; the wrappers' common way out.
bool failing(int err)
{
    if (!err)
        return false;
    errno = err;
    return true;
}

bool takes_mode(int flags)
{
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE;
}

// Common path of every open flavour; real() makes the libc call.
template <typename Real>
int open_common(const char* path, int flags, mode_t mode, Real real)
{
    if (!simk::core::active())
        return real();
    if (path && path[0] == '/') {
        bool served;
        int r = simk::core::open(path, flags, mode, &served);
        if (served)
            return r;
    }
    int r = real();
    if (r >= 0)
        simk::core::created(r);
    return r;
}

// A descriptor made by libc while the kernel is on: fault, count, bookkeeping.
template <typename Real>
int create_common(Op op, const char* target, Real real)
{
    if (!simk::core::active())
        return real();
    if (failing(simk::core::check_named(op, target)))
        return -1;
    int r = real();
    if (r >= 0)
        simk::core::created(r);
    return r;
}

template <typename Real>
int dup_common(Op op, int from, Real real, unsigned long request = 0)
{
    if (!simk::core::active())
        return real();
    if (failing(simk::core::check_fd(op, from, request)))
        return -1;
    int r = real();
    if (r >= 0 && r != from)
        simk::core::duplicated(from, r);
    return r;
}

// Calls on a descriptor that need nothing but the fault check.
template <typename Real>
auto fd_common(Op op, int fd, Real real, unsigned long request = 0) -> decltype(real())
{
    if (simk::core::active() && failing(simk::core::check_fd(op, fd, request)))
        return -1;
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

template <typename Real>
void* mmap_common(void* addr, size_t length, int prot, int flags, int fd, int64_t offset, Real real)
{
    if (fd >= 0 && simk::core::active()) {
        bool served;
        void* r = simk::core::mmap(addr, length, prot, flags, fd, offset, &served);
        if (served)
            return r;
    }
    return real();
}

// After libc's fstat (result r): a driver's file tells the type and device number its driver
// gives it, and no size.
template <typename Stat>
int stat_as_driver(int fd, Stat* st, int r)
{
    mode_t type;
    dev_t rdev;
    if (r == 0 && S_ISREG(st->st_mode) && st->st_nlink == 0 && simk::core::active() &&
        simk::core::stat_as(fd, &type, &rdev)) {
        st->st_mode = (st->st_mode & ~S_IFMT) | type;
        st->st_rdev = rdev;
        st->st_size = 0;
        st->st_blocks = 0;
    }
    return r;
}

// ftruncate (request 0) and the seal commands, which a driver may answer for its files.
template <typename Real>
auto file_call_common(Op op, int fd, unsigned long request, Real real) -> decltype(real())
{
    if (!simk::core::active())
        return real();
    if (failing(simk::core::check_fd(op, fd, request)))
        return -1;
    bool served;
    int r = simk::core::file_call(fd, request, &served);
    return served ? r : real();
}

} // namespace

// ---- the C library, as the drivers reach it ----

namespace simk::real {

int open(const char* path, int flags, mode_t mode)
{
    REAL(open, open_fn)
    return real_fn(path, flags, mode);
}

int ioctl(int fd, unsigned long request, void* arg)
{
    REAL(ioctl, ioctl_fn)
    return real_fn(fd, request, arg);
}

void* mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset)
{
    REAL(mmap, mmap_fn)
    return real_fn(addr, length, prot, flags, fd, offset);
}

void* mmap64(void* addr, size_t length, int prot, int flags, int fd, int64_t offset)
{
    REAL(mmap64, mmap64_fn)
    return real_fn(addr, length, prot, flags, fd, offset);
}

int fstat(int fd, struct stat64* st)
{
    REAL(fstat64, fstat64_fn)
    return real_fn(fd, st);
}

DIR* opendir(const char* path)
{
    REAL(opendir, opendir_fn)
    return real_fn(path);
}

int close(int fd)
{
    REAL(close, close_fn)
    return real_fn(fd);
}

ssize_t read(int fd, void* buf, size_t len)
{
    REAL(read, read_fn)
    return real_fn(fd, buf, len);
}

ssize_t write(int fd, const void* buf, size_t len)
{
    REAL(write, write_fn)
    return real_fn(fd, buf, len);
}

int memfd_create(const char* name, unsigned flags)
{
    REAL(memfd_create, memfd_fn)
    return real_fn(name, flags);
}

int socketpair(int domain, int type, int protocol, int fds[2])
{
    REAL(socketpair, socketpair_fn)
    return real_fn(domain, type, protocol, fds);
}

int poll(pollfd* fds, nfds_t n, int timeout)
{
    REAL(poll, poll_fn)
    return real_fn(fds, n, timeout);
}

} // namespace simk::real

// ---- wrapped entry points ----

#define MODE_ARG(flags)                              \
    mode_t mode = 0;                                 \
    if (takes_mode(flags)) {                         \
        va_list ap;                                  \
        va_start(ap, flags);                         \
        mode = static_cast<mode_t>(va_arg(ap, int)); \
        va_end(ap);                                  \
    }

// The argument of ioctl and fcntl is an int or a pointer, of one width on these targets.
#define POINTER_ARG(last)          \
    va_list ap;                    \
    va_start(ap, last);            \
    void* arg = va_arg(ap, void*); \
    va_end(ap);

extern "C" int open(const char* path, int flags, ...)
{
    MODE_ARG(flags)
    REAL(open, open_fn)
    return open_common(path, flags, mode, [&] { return real_fn(path, flags, mode); });
}

extern "C" int open64(const char* path, int flags, ...)
{
    MODE_ARG(flags)
    REAL(open64, open_fn)
    return open_common(path, flags, mode, [&] { return real_fn(path, flags, mode); });
}

extern "C" int __open_2(const char* path, int flags)
{
    REAL(__open_2, open2_fn)
    return open_common(path, flags, 0, [&] { return real_fn(path, flags); });
}

extern "C" int __open64_2(const char* path, int flags)
{
    REAL(__open64_2, open2_fn)
    return open_common(path, flags, 0, [&] { return real_fn(path, flags); });
}

extern "C" int openat(int dirfd, const char* path, int flags, ...)
{
    MODE_ARG(flags)
    REAL(openat, openat_fn)
    return open_common(path, flags, mode, [&] { return real_fn(dirfd, path, flags, mode); });
}

extern "C" int openat64(int dirfd, const char* path, int flags, ...)
{
    MODE_ARG(flags)
    REAL(openat64, openat_fn)
    return open_common(path, flags, mode, [&] { return real_fn(dirfd, path, flags, mode); });
}

extern "C" int __openat_2(int dirfd, const char* path, int flags)
{
    REAL(__openat_2, openat2_fn)
    return open_common(path, flags, 0, [&] { return real_fn(dirfd, path, flags); });
}

extern "C" int __openat64_2(int dirfd, const char* path, int flags)
{
    REAL(__openat64_2, openat2_fn)
    return open_common(path, flags, 0, [&] { return real_fn(dirfd, path, flags); });
}

extern "C" int ioctl(int fd, unsigned long request, ...)
{
    POINTER_ARG(request)
    REAL(ioctl, ioctl_fn)
    return ioctl_common(fd, request, arg, real_fn);
}

// Programs built with 64-bit time call this name instead.
extern "C" int __ioctl_time64(int fd, unsigned long request, ...)
{
    POINTER_ARG(request)
    REAL(__ioctl_time64, ioctl_fn)
    return ioctl_common(fd, request, arg, real_fn);
}

extern "C" void* mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset)
{
    REAL(mmap, mmap_fn)
    return mmap_common(addr, length, prot, flags, fd, offset,
                       [&] { return real_fn(addr, length, prot, flags, fd, offset); });
}

extern "C" void* mmap64(void* addr, size_t length, int prot, int flags, int fd, off64_t offset)
{
    REAL(mmap64, mmap64_fn)
    return mmap_common(addr, length, prot, flags, fd, offset,
                       [&] { return real_fn(addr, length, prot, flags, fd, offset); });
}

extern "C" int fstat(int fd, struct stat* st)
{
    REAL(fstat, fstat_fn)
    return stat_as_driver(fd, st, real_fn(fd, st));
}

extern "C" int fstat64(int fd, struct stat64* st)
{
    REAL(fstat64, fstat64_fn)
    return stat_as_driver(fd, st, real_fn(fd, st));
}

extern "C" DIR* opendir(const char* path)
{
    if (simk::core::active()) {
        if (failing(simk::core::check_named(Op::Opendir, path)))
            return nullptr;
        if (const char* dir = simk::core::directory(path))
            return simk::real::opendir(dir);
    }
    REAL(opendir, opendir_fn)
    return real_fn(path);
}

// The kernel releases the number whatever close reports, so a failed close has closed too.
extern "C" int close(int fd)
{
    REAL(close, close_fn)
    if (!simk::core::active())
        return real_fn(fd);
    int err = simk::core::check_fd(Op::Close, fd);
    simk::core::closed(fd);
    int r = real_fn(fd);
    return failing(err) ? -1 : r;
}

extern "C" ssize_t read(int fd, void* buf, size_t len)
{
    REAL(read, read_fn)
    return fd_common(Op::Read, fd, [&] { return real_fn(fd, buf, len); });
}

extern "C" ssize_t write(int fd, const void* buf, size_t len)
{
    REAL(write, write_fn)
    return fd_common(Op::Write, fd, [&]() -> ssize_t {
        if (simk::core::active()) {
            bool served;
            ssize_t r = simk::core::write(fd, buf, len, &served);
            if (served)
                return r;
        }
        return real_fn(fd, buf, len);
    });
}

extern "C" int dup(int fd)
{
    REAL(dup, dup_fn)
    return dup_common(Op::Dup, fd, [&] { return real_fn(fd); });
}

extern "C" int dup2(int from, int to)
{
    REAL(dup2, dup2_fn)
    return dup_common(Op::Dup2, from, [&] { return real_fn(from, to); });
}

extern "C" int dup3(int from, int to, int flags)
{
    REAL(dup3, dup3_fn)
    return dup_common(Op::Dup3, from, [&] { return real_fn(from, to, flags); });
}

int fcntl_common(int fd, int cmd, void* arg, fcntl_fn real)
{
    if (cmd == F_DUPFD || cmd == F_DUPFD_CLOEXEC)
        return dup_common(
            Op::Fcntl, fd, [&] { return real(fd, cmd, arg); }, static_cast<unsigned long>(cmd));
    if (cmd == F_ADD_SEALS || cmd == F_GET_SEALS)
        return file_call_common(Op::Fcntl, fd, static_cast<unsigned long>(cmd), [&] { return real(fd, cmd, arg); });
    return fd_common(
        Op::Fcntl, fd, [&] { return real(fd, cmd, arg); }, static_cast<unsigned long>(cmd));
}

extern "C" int fcntl(int fd, int cmd, ...)
{
    POINTER_ARG(cmd)
    REAL(fcntl, fcntl_fn)
    return fcntl_common(fd, cmd, arg, real_fn);
}

// Programs built with 64-bit file offsets call this name instead.
extern "C" int fcntl64(int fd, int cmd, ...)
{
    POINTER_ARG(cmd)
    REAL(fcntl64, fcntl_fn)
    return fcntl_common(fd, cmd, arg, real_fn);
}

extern "C" int poll(pollfd* fds, nfds_t n, int timeout)
{
    REAL(poll, poll_fn)
    if (simk::core::active() && failing(simk::core::check_poll(fds, n)))
        return -1;
    return real_fn(fds, n, timeout);
}

// The kernel's own memory never takes a standard descriptor.
extern "C" int memfd_create(const char* name, unsigned flags)
{
    REAL(memfd_create, memfd_fn)
    if (simk::in_kernel())
        return simk::off_stdio(real_fn(name, flags));
    return create_common(Op::MemfdCreate, name, [&] { return real_fn(name, flags); });
}

extern "C" int ftruncate(int fd, off_t length)
{
    REAL(ftruncate, ftruncate_fn)
    return file_call_common(Op::Ftruncate, fd, 0, [&] { return real_fn(fd, length); });
}

extern "C" int ftruncate64(int fd, off64_t length)
{
    REAL(ftruncate64, ftruncate64_fn)
    return file_call_common(Op::Ftruncate, fd, 0, [&] { return real_fn(fd, length); });
}

extern "C" int socket(int domain, int type, int protocol)
{
    REAL(socket, socket_fn)
    return create_common(Op::Socket, "", [&] { return real_fn(domain, type, protocol); });
}

extern "C" int socketpair(int domain, int type, int protocol, int fds[2])
{
    REAL(socketpair, socketpair_fn)
    if (!simk::core::active())
        return real_fn(domain, type, protocol, fds);
    if (failing(simk::core::check_named(Op::Socketpair, "")))
        return -1;
    int r = real_fn(domain, type, protocol, fds);
    if (r == 0) {
        simk::core::created(fds[0]);
        simk::core::created(fds[1]);
    }
    return r;
}
