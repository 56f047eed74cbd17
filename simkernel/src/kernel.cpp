// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// Core of the simulated kernel: driver registry, descriptor table, faults, recording,
// settings, trace.
#include "kernel.h"
#include "core.h"
#include "fault_items.h"

#include <simkernel/simkernel.h>

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

namespace simk {

namespace {

using core::Op;

// Stands between the wrapped libc calls and the simulated devices: it finds the driver behind a
// path or descriptor, counts and records the call, and then fails it with an armed errno, hands it
// to the driver or reports it as not served. One State is shared by it all; its lock covers the
// look-up and the fault but is dropped before a driver's open, ioctl, mmap, write or release runs,
// since drivers take that lock themselves. Descriptors enter the table at open or on a look-up by
// inode, follow dup and leave at close. The environment is applied once, by the first enabled() or
// reset().
constexpr const char* kOpNames[] = {"open",         "opendir",   "ioctl",  "mmap",      "read",  "write",
                                    "close",        "dup",       "dup2",   "dup3",      "fcntl", "poll",
                                    "memfd_create", "ftruncate", "socket", "socketpair"};
constexpr char kNoDriver[] = "-";

const char* op_name(Op op)
{
    // The enum value is the index, so kOpNames must keep the order of core::Op; otherwise faults
    // and recordings would name the wrong call.
    return kOpNames[static_cast<int>(op)];
}

struct Fault {
    Call call;
    int err;
    int count;
    int skip;
};

using InodeKey = std::pair<dev_t, ino_t>;

struct FileEntry {
    const Driver* driver;
    void* cookie;
};

// One open file of a driver, shared by the descriptors that dup made of it.
struct OpenFile {
    FileEntry entry;
    int refs;
    // Opened here and followed since: the driver hears of its last close. A descriptor that
    // arrived otherwise (passed in, or duplicated behind the kernel's back) is not followed.
    bool followed;
};

// reset_state() clears the files, descriptors, faults, recordings and counts; the drivers, the
// fork locks and the trace settings outlive it.
struct State {
    std::mutex lock;
    bool on = false;
    std::vector<const Driver*> drivers;
    // Keyed by device and inode, so that a descriptor not opened here can still be led back to its
    // driver.
    std::map<InodeKey, FileEntry> files;
    std::unordered_map<int, std::shared_ptr<OpenFile>> fds;
    std::vector<Fault> faults;
    bool recording = false;
    std::vector<Call> recorded;
    std::map<std::string, int> opens;
    std::map<unsigned long, int> ioctls;
    std::set<std::string> trace_categories;
    bool trace_all = false;
    std::vector<std::mutex*> fork_locks; // the drivers' locks, in the order they are taken
};

State& state();

void lock_for_fork()
{
    State& s = state();
    for (std::mutex* m : s.fork_locks)
        m->lock();
    // Last, because a driver may hold its own lock while it waits for this one; taking this one
    // first could deadlock with such a thread.
    s.lock.lock();
}

// Serves both the parent and the child, since each side comes out of the fork with all of these
// locks held.
void unlock_after_fork()
{
    State& s = state();
    s.lock.unlock();
    for (auto it = s.fork_locks.rbegin(); it != s.fork_locks.rend(); ++it)
        (*it)->unlock();
}

State& state()
{
    // A function-local static is built on first use, so drivers may register from static
    // initialisers in whatever order those run.
    static State* s = [] {
        auto* made = new State; // never destroyed: wrappers may run during exit
        pthread_atfork(lock_for_fork, unlock_after_fork, unlock_after_fork);
        return made;
    }();
    return *s;
}

// A depth and not a flag, because InKernel objects can nest: the thread leaves the kernel only
// when the outermost one is gone.
thread_local int kernel_depth = 0;
// Set by a driver's open for the descriptor it returns.
thread_local bool open_cookie_set = false;
// Null is a valid cookie, which is why open_cookie_set tells separately whether the driver chose
// one.
thread_local void* open_cookie = nullptr;

// A fault's request 0 and target "*" are wildcards: {ioctl, *, 0x10} matches request 0x10 on every
// driver, {ioctl, *, 0} every ioctl.
bool matches(const Call& fault, const Call& call)
{
    return fault.call == call.call && (fault.target == "*" || fault.target == call.target) &&
           (fault.request == 0 || fault.request == call.request);
}

// Records the call and consumes one matching fault; the errno to fail with, or 0. The caller
// holds the lock.
int take_fault(State& s, const Call& call)
{
    if (s.recording)
        s.recorded.push_back(call);
    // Faults are tried in the order they were armed and the first one ready to fire ends the
    // search, so those behind it do not use up a skip on this call.
    for (auto it = s.faults.begin(); it != s.faults.end(); ++it) {
        if (!matches(it->call, call))
            continue;
        // A fault still skipping lets the call go on to the next match. With skip 2 and count 1,
        // the first two matching calls pass, the third fails and the fault is gone.
        if (it->skip > 0) {
            it->skip--;
            continue;
        }
        // Copied out first, since the erase below would leave the iterator dangling.
        int err = it->err;
        // Only a positive count runs down; a negative one is left as it is, so that fault stays
        // until clear_faults() or a reset.
        if (it->count > 0 && --it->count == 0)
            s.faults.erase(it);
        return err;
    }
    return 0;
}

void trace_fault(const Call& call, int err)
{
    if (call.request)
        trace("fault", "injected: %s(%s, 0x%lx) fails with errno %d (%s)", call.call.c_str(), call.target.c_str(),
              call.request, err, strerror(err));
    else
        trace("fault", "injected: %s(%s) fails with errno %d (%s)", call.call.c_str(), call.target.c_str(), err,
              strerror(err));
}

bool inode_of(int fd, InodeKey* key, struct stat64* st)
{
    // Has to be the real call: file_of() comes here with the lock held, and stat_as(), which
    // answers for fstat, would take it again.
    if (real::fstat(fd, st) < 0)
        return false;
    *key = {st->st_dev, st->st_ino};
    return true;
}

bool inode_of(int fd, InodeKey* key)
{
    struct stat64 st;
    return inode_of(fd, key, &st);
}

// The driver that tells fd for one of its own files, or null.
const Driver* adopter(const State& s, int fd, const struct stat64& st)
{
    // Runs with the kernel's lock held, so an adopt must not call cookie_of(), register_file() or
    // anything else that takes it.
    for (const Driver* d : s.drivers)
        if (d->adopt && d->adopt(fd, st))
            return d;
    return nullptr;
}

// The open file behind fd, or null for a descriptor no driver serves. A descriptor the table
// does not know is looked up by its inode only when `by_inode` (one fstat), or else asked of
// the drivers that tell their files themselves, and then kept.
std::shared_ptr<OpenFile> file_of(State& s, int fd, bool by_inode)
{
    auto it = s.fds.find(fd);
    if (it != s.fds.end())
        return it->second;
    // Callers that pass false never pay for an fstat, but they miss a descriptor that arrived from
    // elsewhere until an ioctl, mmap or other look-up by inode has put it in the table.
    if (!by_inode)
        return nullptr;
    InodeKey key;
    struct stat64 st;
    if (!inode_of(fd, &key, &st))
        return nullptr;
    FileEntry entry;
    auto f = s.files.find(key);
    if (f != s.files.end()) {
        // The entry is copied, so a later register_file() or unregister_file() on this inode does
        // not change descriptors already in the table.
        entry = f->second;
    } else if (const Driver* d = adopter(s, fd, st)) {
        entry = {d, nullptr};
    } else {
        return nullptr;
    }
    // Not followed: other descriptors of the same file may exist unseen, so closing this one
    // proves nothing about the last close.
    auto file = std::make_shared<OpenFile>(OpenFile{entry, 1, false});
    s.fds[fd] = file;
    return file;
}

// Forgets fd; the driver to tell of a file's last close, if any. The caller holds the lock.
std::pair<const Driver*, void*> forget(State& s, int fd)
{
    auto it = s.fds.find(fd);
    if (it == s.fds.end())
        return {nullptr, nullptr};
    // Keeps the file alive past the erase, which may drop the table's last reference to it.
    std::shared_ptr<OpenFile> file = it->second;
    s.fds.erase(it);
    // The count goes down for every forgotten descriptor, but only the last one of a followed file
    // yields a driver to tell. The caller passes the result to release() once the lock is free.
    if (--file->refs > 0 || !file->followed || !file->entry.driver->release)
        return {nullptr, nullptr};
    return {file->entry.driver, file->entry.cookie};
}

// Must be called without the kernel's lock, as the driver may take its own lock here, and that one
// comes first in the order.
void release(std::pair<const Driver*, void*> last)
{
    if (last.first) {
        InKernel inside;
        last.first->release(last.second);
    }
}

void add_fault(const Call& call, int err, int count, int skip)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    // A count of 0 is stored as 1, since take_fault() would never use up a fault whose count
    // starts at 0.
    s.faults.push_back({call, err, count == 0 ? 1 : count, skip});
}

std::vector<std::string> split(const std::string& text, const char* separators)
{
    std::vector<std::string> items;
    size_t pos = 0;
    // Runs of separators are skipped whole, so no empty item comes out: "a,,b" gives a and b.
    // After the last item pos is npos, which ends the loop.
    while ((pos = text.find_first_not_of(separators, pos)) != std::string::npos) {
        size_t end = text.find_first_of(separators, pos);
        items.push_back(text.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
        pos = end;
    }
    return items;
}

// Turns the kernel on with every driver back at its defaults; start() calls it too.
void reset_state()
{
    State& s = state();
    std::vector<const Driver*> drivers;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        s.on = true;
        s.files.clear();
        // No release is called for the files dropped here; each driver's reset, run below, clears
        // what it keeps for them.
        s.fds.clear();
        s.faults.clear();
        s.recording = false;
        s.recorded.clear();
        s.opens.clear();
        s.ioctls.clear();
        // Copied so that the resets run without the lock and are free to call functions that take
        // it.
        drivers = s.drivers;
    }
    InKernel inside;
    for (const Driver* d : drivers)
        d->reset();
}

bool known_call(const std::string& name)
{
    for (const char* n : kOpNames)
        if (name == n)
            return true;
    return false;
}

// One item of TAVRIN_SIMKERNEL_FAULTS armed; false when it is not a fault of a known call.
bool add_fault_item(const std::string& item)
{
    FaultItem f;
    if (!parse_fault_item(item, &f) || !known_call(f.call.call))
        return false;
    add_fault(f.call, f.err, f.count, f.skip);
    return true;
}

void apply_environment()
{
    if (const char* trace = getenv("TAVRIN_SIMKERNEL_TRACE")) {
        State& s = state();
        // Read before the check below, so tracing can be set even when the kernel is not switched
        // on by the environment.
        for (const std::string& c : split(trace, ",")) {
            if (c == "all")
                s.trace_all = true;
            s.trace_categories.insert(c);
        }
    }
    const char* board = getenv("TAVRIN_SIMKERNEL");
    if (!board)
        return;
    // Comes before the settings and the faults, because it would wipe both.
    reset_state();
    for (const std::string& item : split(board, " \t\n")) {
        // An item without "=" is passed over silently, so a value such as 1 just turns the kernel
        // on. The split is at the first "=", and later ones stay in the value.
        size_t eq = item.find('=');
        if (eq != std::string::npos && !configure(item.substr(0, eq), item.substr(eq + 1)))
            fprintf(stderr, "simkernel: unknown setting %s\n", item.c_str());
    }
    if (const char* faults = getenv("TAVRIN_SIMKERNEL_FAULTS"))
        for (const std::string& item : split(faults, " \t\n"))
            if (!add_fault_item(item))
                fprintf(stderr, "simkernel: bad fault %s\n", item.c_str());
}

void start()
{
    // Threads that arrive during the first run wait here until the settings and faults are in
    // place.
    static std::once_flag once;
    std::call_once(once, apply_environment);
}

} // namespace

// ---- driver side ----

InKernel::InKernel()
{
    kernel_depth++;
}

InKernel::~InKernel()
{
    kernel_depth--;
}

bool in_kernel()
{
    return kernel_depth > 0;
}

int off_stdio(int fd)
{
    if (fd < 0 || fd > STDERR_FILENO)
        return fd;
    // F_GETFD gives -1 on failure, which has every bit set; the test for flags > 0 keeps that from
    // passing as close-on-exec.
    int flags = fcntl(fd, F_GETFD);
    // F_DUPFD picks the lowest free number from 3 up, so fd 1 becomes 3 or higher.
    int moved = fcntl(fd, (flags > 0 && (flags & FD_CLOEXEC)) ? F_DUPFD_CLOEXEC : F_DUPFD, STDERR_FILENO + 1);
    if (moved < 0)
        return fd;
    real::close(fd);
    return moved;
}

void register_driver(const Driver* driver)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.drivers.push_back(driver);
}

void hold_across_fork(std::mutex* lock)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.fork_locks.push_back(lock);
}

void set_open_cookie(void* cookie)
{
    open_cookie_set = true;
    open_cookie = cookie;
}

void* cookie_of(int fd, const Driver* driver)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    auto it = s.fds.find(fd);
    // Descriptors found by inode or adopted give null even when they belong to driver, as their
    // entry may hold a cookie that was not set for this very open.
    if (it == s.fds.end() || !it->second->followed || it->second->entry.driver != driver)
        return nullptr;
    return it->second->entry.cookie;
}

void register_file(int fd, const Driver* driver, void* cookie)
{
    InodeKey key;
    // The key is read from the file itself, so fd must be open. A failed fstat leaves the table as
    // it was, and a second registration of the same inode replaces the first.
    if (!inode_of(fd, &key))
        return;
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.files[key] = {driver, cookie};
}

void unregister_file(int fd)
{
    InodeKey key;
    // Needs a descriptor of the file that is still open, so it has to come before the close.
    if (!inode_of(fd, &key))
        return;
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.files.erase(key);
}

void trace(const char* category, const char* fmt, ...)
{
    State& s = state();
    if (!s.trace_all && !s.trace_categories.count(category))
        return;
    // Longer messages are cut to 511 characters.
    char line[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(line, sizeof(line), fmt, ap);
    va_end(ap);
    fprintf(stderr, "simkernel[%s]: %s\n", category, line);
}

// ---- test side ----

void reset()
{
    // Uses up the one-time environment set-up first; otherwise a later enabled() would run it and
    // wipe or alter what a test had arranged since. Settings and faults from the environment are
    // thus gone after a reset.
    start();
    reset_state();
}

bool enabled()
{
    start();
    return state().on;
}

bool configure(const std::string& key, const std::string& value)
{
    // Split at the first dot: "disk.cache.size" goes to the driver named disk as "cache.size".
    size_t dot = key.find('.');
    if (dot == std::string::npos)
        return false;
    std::string name = key.substr(0, dot);
    std::vector<const Driver*> drivers;
    {
        State& s = state();
        std::lock_guard<std::mutex> guard(s.lock);
        drivers = s.drivers;
    }
    InKernel inside;
    for (const Driver* d : drivers)
        if (name == d->name)
            return d->configure(key.substr(dot + 1), value);
    return false;
}

void fail(const Call& call, int err, int count, int skip)
{
    add_fault(call, err, count, skip);
}

void fail_open(const std::string& path, int err, int count, int skip)
{
    add_fault({op_name(Op::Open), path, 0}, err, count, skip);
}

void fail_ioctl(unsigned long request, int err, int count, int skip)
{
    // The target is "*" because a recorded ioctl carries its driver's name there, and the request
    // number alone is to decide.
    add_fault({op_name(Op::Ioctl), "*", request}, err, count, skip);
}

void fail_mmap(const std::string& driver, int err, int count, int skip)
{
    // An mmap call is recorded under the driver's name and not a path, so that is what the fault
    // has to match.
    add_fault({op_name(Op::Mmap), driver, 0}, err, count, skip);
}

void clear_faults()
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.faults.clear();
}

int faults_pending()
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    // Faults still skipping and those that fail for ever count too, so 0 means that each armed
    // fault has been used up or cleared.
    return static_cast<int>(s.faults.size());
}

void start_recording()
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.recorded.clear();
    s.recording = true;
}

std::vector<Call> stop_recording()
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.recording = false;
    // The move may leave the member in an unspecified state, which does no harm as
    // start_recording() and reset_state() clear it.
    return std::move(s.recorded);
}

// Tells equal calls apart by how many came before: in A, B, A the call at index 2 gives 1. That
// number can serve as the skip of a fault meant for exactly that call.
int occurrence(const std::vector<Call>& calls, size_t index)
{
    int n = 0;
    for (size_t i = 0; i < index && i < calls.size(); i++)
        n += calls[i] == calls[index];
    return n;
}

int open_count(const std::string& path)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    auto it = s.opens.find(path);
    return it == s.opens.end() ? 0 : it->second;
}

int ioctl_count(unsigned long request)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    auto it = s.ioctls.find(request);
    return it == s.ioctls.end() ? 0 : it->second;
}

// ---- the simulation behind the wrapped entry points ----

namespace core {

bool active()
{
    // in_kernel() is asked first: a driver reset during the one-time set-up may reach a wrapped
    // call, and enabled() would then enter the same call_once again and hang.
    return !in_kernel() && enabled();
}

int open(const char* path, int flags, mode_t mode, bool* served)
{
    (void)mode;
    *served = false;
    State& s = state();
    std::vector<const Driver*> drivers;
    Call call{op_name(Op::Open), path, 0};
    int err;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        // Counted before the fault and before any driver is asked, so opens that fail or that go
        // on to libc are included.
        s.opens[path]++;
        err = take_fault(s, call);
        drivers = s.drivers;
    }
    // An injected failure counts as served even when no driver knows the path, which keeps libc
    // from opening it after all.
    if (err) {
        *served = true;
        trace_fault(call, err);
        errno = err;
        return -1;
    }
    for (const Driver* d : drivers) {
        int r;
        // Cleared for each driver, so a cookie left by one that then answered kNotMine cannot
        // stick to the next one's descriptor.
        open_cookie_set = false;
        {
            InKernel inside;
            r = d->open(path, flags);
        }
        if (r == kNotMine)
            continue;
        *served = true;
        // Traced before errno is set, since printing may change errno.
        trace(d->name, "open(%s, 0x%x) = %d", path, flags, r);
        if (r < 0) {
            errno = -r;
            return -1;
        }
        // Identified once, here: later calls on it need no look-up of the file.
        InodeKey key;
        bool known = inode_of(r, &key);
        std::pair<const Driver*, void*> last;
        {
            std::lock_guard<std::mutex> guard(s.lock);
            auto f = known ? s.files.find(key) : s.files.end();
            // The cookie set during open wins over the one registered for the inode, and without
            // either the driver gets a null cookie.
            FileEntry entry = f != s.files.end() ? f->second : FileEntry{d, nullptr};
            if (open_cookie_set)
                entry = {d, open_cookie};
            // The number may still be in the table if its last close went unseen; the old entry
            // has to go, and its driver be told, before the number is used again.
            last = forget(s, r);
            s.fds[r] = std::make_shared<OpenFile>(OpenFile{entry, 1, true});
        }
        release(last);
        return r;
    }
    // No driver claimed the path; served is still false, so the caller turns to libc.
    return -1;
}

int ioctl(int fd, unsigned long request, void* arg, bool* served)
{
    *served = false;
    State& s = state();
    FileEntry entry;
    Call call;
    int err;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        std::shared_ptr<OpenFile> file = file_of(s, fd, true);
        if (!file)
            return -1;
        // Copied while the lock is held, because another thread may close fd and drop the file
        // while the driver is at work.
        entry = file->entry;
        // Counts requests on served descriptors only, including those a fault then fails.
        s.ioctls[request]++;
        call = {op_name(Op::Ioctl), entry.driver->name, request};
        err = take_fault(s, call);
    }
    *served = true;
    if (err) {
        trace_fault(call, err);
        errno = err;
        return -1;
    }
    int r;
    {
        InKernel inside;
        r = entry.driver->ioctl(fd, entry.cookie, request, arg);
    }
    trace(entry.driver->name, "ioctl(%d, 0x%lx) = %d", fd, request, r);
    if (r < 0) {
        errno = -r;
        return -1;
    }
    return r;
}

int check_fd(Op op, int fd, unsigned long request)
{
    State& s = state();
    Call call;
    int err;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        std::shared_ptr<OpenFile> file = file_of(s, fd, false);
        // Reads and writes outside the simulated devices are neither recorded nor matched with
        // faults. Other calls are, under the target "-": close on an ordinary file becomes {close,
        // -, 0}.
        if (!file && (op == Op::Read || op == Op::Write))
            return 0;
        call = {op_name(op), file ? file->entry.driver->name : kNoDriver, request};
        err = take_fault(s, call);
    }
    if (err)
        trace_fault(call, err);
    return err;
}

int check_poll(const pollfd* fds, nfds_t n)
{
    State& s = state();
    Call call;
    int err;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        std::shared_ptr<OpenFile> file;
        // The first descriptor in the table names the whole call, so a poll on several devices is
        // counted once and only a fault on that first driver can match. With none in the table, it
        // is not counted.
        for (nfds_t i = 0; i < n && !file; i++)
            file = file_of(s, fds[i].fd, false);
        if (!file)
            return 0;
        call = {op_name(Op::Poll), file->entry.driver->name, 0};
        err = take_fault(s, call);
    }
    if (err)
        trace_fault(call, err);
    return err;
}

int check_named(Op op, const char* target)
{
    State& s = state();
    Call call{op_name(op), target ? target : "", 0};
    int err;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        err = take_fault(s, call);
    }
    if (err)
        trace_fault(call, err);
    return err;
}

void* mmap(void* addr, size_t length, int prot, int flags, int fd, int64_t offset, bool* served)
{
    *served = false;
    State& s = state();
    Call call;
    const Driver* driver = nullptr;
    int err;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        // Mappings of a descriptor that arrived from elsewhere still belong to its driver.
        std::shared_ptr<OpenFile> file = file_of(s, fd, true);
        if (file)
            driver = file->entry.driver;
        // Counted even when no driver owns fd, so a fault on target "-" can fail an ordinary
        // mapping.
        call = {op_name(Op::Mmap), driver ? driver->name : kNoDriver, 0};
        err = take_fault(s, call);
    }
    if (err) {
        *served = true;
        trace_fault(call, err);
        errno = err;
        return MAP_FAILED;
    }
    // The null here is no address: served is false, and the caller lets libc do the mapping.
    if (!driver || !driver->mmap)
        return nullptr;
    *served = true;
    void* r;
    int saved;
    {
        InKernel inside;
        r = driver->mmap(fd, addr, length, prot, flags, offset);
        // Saved at once, because tracing may overwrite the errno that a failed mapping reports.
        saved = errno;
    }
    trace(driver->name, "mmap(%d, %zu, 0x%x, %lld) = %s", fd, length, prot, static_cast<long long>(offset),
          r == MAP_FAILED ? strerror(saved) : "mapped");
    errno = saved;
    return r;
}

// The driver serving fd, found by its inode or told by a driver if need be; or null.
const Driver* driver_of(int fd)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    std::shared_ptr<OpenFile> file = file_of(s, fd, true);
    return file ? file->entry.driver : nullptr;
}

bool stat_as(int fd, mode_t* type, dev_t* rdev)
{
    const Driver* driver = driver_of(fd);
    // A driver with device 0 leaves fstat to the descriptor itself, even though the driver was
    // found.
    if (!driver || !driver->device)
        return false;
    *type = S_IFCHR;
    *rdev = driver->device;
    return true;
}

int file_call(int fd, unsigned long request, bool* served)
{
    *served = false;
    const Driver* driver = driver_of(fd);
    if (!driver || !driver->device)
        return 0;
    *served = true;
    trace(driver->name, "%s(%d, 0x%lx) = %d", request ? "fcntl" : "ftruncate", fd, request, -EINVAL);
    // Set after the trace so that printing cannot replace it.
    errno = EINVAL;
    return -1;
}

ssize_t write(int fd, const void* data, size_t len, bool* served)
{
    State& s = state();
    FileEntry entry;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        // Looks in the table only, without an fstat. No fault is taken here either; counting and
        // failing a write is the part of check_fd().
        std::shared_ptr<OpenFile> file = file_of(s, fd, false);
        *served = file && file->entry.driver->write;
        if (!*served)
            return -1;
        entry = file->entry;
    }
    ssize_t r;
    {
        InKernel inside;
        r = entry.driver->write(entry.cookie, data, len);
    }
    trace(entry.driver->name, "write(%d, %zu) = %zd", fd, len, r);
    if (r < 0) {
        errno = static_cast<int>(-r);
        return -1;
    }
    return r;
}

void closed(int fd)
{
    State& s = state();
    std::pair<const Driver*, void*> last;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        last = forget(s, fd);
    }
    // After the lock is dropped, and only for the last descriptor: open gives 5, dup adds 8,
    // closing 5 leaves one reference, and closing 8 calls the driver's release.
    release(last);
}

void duplicated(int from, int to)
{
    State& s = state();
    std::pair<const Driver*, void*> last;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        // dup2 and dup3 silently close what the target number stood for, so that file loses a
        // reference here and may have had its last close.
        last = forget(s, to);
        // Both numbers then share one OpenFile and its cookie. If from is not in the table, to
        // stays out as well and can still be found later by its inode.
        auto it = s.fds.find(from);
        if (it != s.fds.end()) {
            it->second->refs++;
            s.fds[to] = it->second;
        }
    }
    release(last);
}

void created(int fd)
{
    // A new descriptor under a number still in the table means its close was missed, so the old
    // entry is dropped as if closed now, with the driver's release if it was the last.
    closed(fd);
}

const char* directory(const char* path)
{
    std::vector<const Driver*> drivers;
    {
        State& s = state();
        std::lock_guard<std::mutex> guard(s.lock);
        drivers = s.drivers;
    }
    // Covers the libc calls a driver makes while it prepares the directory, so they are not
    // counted, failed or simulated themselves.
    InKernel inside;
    for (const Driver* d : drivers)
        if (d->directory)
            if (const char* dir = d->directory(path))
                return dir;
    return nullptr;
}

} // namespace core

} // namespace simk
