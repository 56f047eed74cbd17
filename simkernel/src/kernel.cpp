// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// Core of the simulated kernel: driver registry, descriptor routing, faults, settings, trace.
#include "core.h"
#include "kernel.h"

#include <simkernel/simkernel.h>

#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

namespace simk {

namespace {

enum class FaultKind { Open, Ioctl, Mmap };

struct Fault {
    FaultKind kind;
    std::string target; // path, request number in hex, or driver name
    int err;
    int count;
    int skip;
};

using InodeKey = std::pair<dev_t, ino_t>;

struct FileEntry {
    const Driver* driver;
    void* cookie;
};

struct State {
    std::mutex lock;
    bool on = false;
    std::vector<const Driver*> drivers;
    std::map<InodeKey, FileEntry> files;
    std::vector<Fault> faults;
    std::map<std::string, int> opens;
    std::map<unsigned long, int> ioctls;
    std::set<std::string> trace_categories;
    bool trace_all = false;
};

State& state()
{
    static State* s = new State; // never destroyed: wrappers may run during exit
    return *s;
}

std::string request_key(unsigned long request)
{
    char buf[16];
    snprintf(buf, sizeof(buf), "0x%lx", request);
    return buf;
}

// Consumes one matching fault; the errno to fail with, or 0.
int take_fault(State& s, FaultKind kind, const std::string& target)
{
    for (auto it = s.faults.begin(); it != s.faults.end(); ++it) {
        if (it->kind != kind || (it->target != target && !(kind == FaultKind::Mmap && it->target == "*")))
            continue;
        if (it->skip > 0) {
            it->skip--;
            continue;
        }
        int err = it->err;
        if (it->count > 0 && --it->count == 0)
            s.faults.erase(it);
        return err;
    }
    return 0;
}

bool inode_of(int fd, InodeKey* key)
{
    struct stat st;
    if (fstat(fd, &st) < 0)
        return false;
    *key = {st.st_dev, st.st_ino};
    return true;
}

void add_fault(FaultKind kind, const std::string& target, int err, int count, int skip)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.faults.push_back({kind, target, err, count == 0 ? 1 : count, skip});
}

std::vector<std::string> split(const std::string& text, const char* separators)
{
    std::vector<std::string> items;
    size_t pos = 0;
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
        s.faults.clear();
        s.opens.clear();
        s.ioctls.clear();
        drivers = s.drivers;
    }
    for (const Driver* d : drivers)
        d->reset();
}

void apply_environment()
{
    if (const char* trace = getenv("TAVRIN_SIMKERNEL_TRACE")) {
        State& s = state();
        for (const std::string& c : split(trace, ",")) {
            if (c == "all")
                s.trace_all = true;
            s.trace_categories.insert(c);
        }
    }
    const char* board = getenv("TAVRIN_SIMKERNEL");
    if (!board)
        return;
    reset_state();
    for (const std::string& item : split(board, " \t\n")) {
        size_t eq = item.find('=');
        if (eq != std::string::npos && !configure(item.substr(0, eq), item.substr(eq + 1)))
            fprintf(stderr, "simkernel: unknown setting %s\n", item.c_str());
    }
    if (const char* faults = getenv("TAVRIN_SIMKERNEL_FAULTS")) {
        for (const std::string& item : split(faults, " \t\n")) {
            size_t a = item.find(':'), b = item.rfind(':');
            if (a == std::string::npos || a == b) {
                fprintf(stderr, "simkernel: bad fault %s\n", item.c_str());
                continue;
            }
            std::string kind = item.substr(0, a), target = item.substr(a + 1, b - a - 1);
            int err = atoi(item.c_str() + b + 1);
            if (kind == "open")
                fail_open(target, err, kForever);
            else if (kind == "ioctl")
                fail_ioctl(strtoul(target.c_str(), nullptr, 0), err, kForever);
            else if (kind == "mmap")
                fail_mmap(target, err, kForever);
            else
                fprintf(stderr, "simkernel: bad fault %s\n", item.c_str());
        }
    }
}

void start()
{
    static std::once_flag once;
    std::call_once(once, apply_environment);
}

} // namespace

// ---- driver side ----

void register_driver(const Driver* driver)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.drivers.push_back(driver);
}

void register_file(int fd, const Driver* driver, void* cookie)
{
    InodeKey key;
    if (!inode_of(fd, &key))
        return;
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.files[key] = {driver, cookie};
}

void unregister_file(int fd)
{
    InodeKey key;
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
    for (const Driver* d : drivers)
        if (name == d->name)
            return d->configure(key.substr(dot + 1), value);
    return false;
}

void fail_open(const std::string& path, int err, int count, int skip)
{
    add_fault(FaultKind::Open, path, err, count, skip);
}

void fail_ioctl(unsigned long request, int err, int count, int skip)
{
    add_fault(FaultKind::Ioctl, request_key(request), err, count, skip);
}

void fail_mmap(const std::string& driver, int err, int count, int skip)
{
    add_fault(FaultKind::Mmap, driver, err, count, skip);
}

void clear_faults()
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.faults.clear();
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
    return enabled();
}

int open(const char* path, int flags, mode_t mode, bool* served)
{
    *served = false;
    State& s = state();
    std::vector<const Driver*> drivers;
    int err;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        s.opens[path]++;
        err = take_fault(s, FaultKind::Open, path);
        drivers = s.drivers;
    }
    if (err) {
        *served = true;
        trace("fault", "open(%s) fails with errno %d", path, err);
        errno = err;
        return -1;
    }
    for (const Driver* d : drivers) {
        int r = d->open(path, flags);
        if (r == kNotMine)
            continue;
        *served = true;
        trace(d->name, "open(%s, 0x%x) = %d", path, flags, r);
        if (r < 0) {
            errno = -r;
            return -1;
        }
        return r;
    }
    (void)mode;
    return -1;
}

int ioctl(int fd, unsigned long request, void* arg, bool* served)
{
    *served = false;
    InodeKey key;
    if (!inode_of(fd, &key))
        return -1;
    State& s = state();
    FileEntry entry;
    int err;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        auto it = s.files.find(key);
        if (it == s.files.end())
            return -1;
        entry = it->second;
        s.ioctls[request]++;
        err = take_fault(s, FaultKind::Ioctl, request_key(request));
    }
    *served = true;
    if (err) {
        trace("fault", "ioctl(%d, 0x%lx) fails with errno %d", fd, request, err);
        errno = err;
        return -1;
    }
    int r = entry.driver->ioctl(fd, entry.cookie, request, arg);
    trace(entry.driver->name, "ioctl(%d, 0x%lx) = %d", fd, request, r);
    if (r < 0) {
        errno = -r;
        return -1;
    }
    return r;
}

int mmap_fault(int fd)
{
    InodeKey key;
    State& s = state();
    std::string name = "-";
    if (inode_of(fd, &key)) {
        std::lock_guard<std::mutex> guard(s.lock);
        auto it = s.files.find(key);
        if (it != s.files.end())
            name = it->second.driver->name;
    }
    std::lock_guard<std::mutex> guard(s.lock);
    return take_fault(s, FaultKind::Mmap, name);
}

const char* directory(const char* path)
{
    std::vector<const Driver*> drivers;
    {
        State& s = state();
        std::lock_guard<std::mutex> guard(s.lock);
        drivers = s.drivers;
    }
    for (const Driver* d : drivers)
        if (d->directory)
            if (const char* dir = d->directory(path))
                return dir;
    return nullptr;
}

} // namespace core

} // namespace simk
