// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// The simulated pmem driver: one contiguous region on a memfd, served on "/dev/pmem".
//
// Every open is a new open file description of the region's memfd, so a file of the device
// maps the region's bytes (a connected sub-buffer shows the master's memory, as on the board)
// and survives dup, fork and descriptor passing. All files share one inode, so the driver
// tells them apart by a tag it keeps in the file description's position, which no one else
// moves: the files of this device are only mapped, never read or written. The tag is also the
// cookie of the descriptor the open returns, so that requests on the descriptors the kernel
// followed from their open need neither look-up nor seek; only a descriptor that arrived
// otherwise (passed in from another process) is told by its position.
//
// The driver learns of no close, so each file holds a lock of its own on the byte at its tag:
// such a lock belongs to the file description and goes with its last descriptor and mapping,
// which is how the driver tells the files that are gone and forgets them (with what they had
// mapped, as the kernel releases a closed file's memory).
#include "kernel.h"

#include <board/pmem.h>
#include <simkernel/pmem.h>

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>

namespace simk {

namespace {

constexpr char kNode[] = "/dev/pmem";
constexpr uint32_t kPage = 4096;   /* bytes */
constexpr size_t kFirstSweep = 64; /* files known before the closed ones are first looked for */

struct File {
    long master = 0; // tag of the master this file is connected to, 0 while not connected
    std::vector<PmemRange> mapped;
};

struct Device {
    std::mutex lock;
    PmemConfig config;
    int memfd = -1;
    ino_t inode = 0;
    char self_path[32] = {}; // the memfd as a path, which every open reopens
    long next_tag = 1;
    std::map<long, File> files;
    size_t sweep_at = kFirstSweep; // files known when the closed ones are next looked for
    PmemReading reading;
};

Device& device()
{
    static Device* d = new Device; // never destroyed: wrappers may run during exit
    return *d;
}

extern const Driver pmem_driver;

// Drops the region; the caller holds the lock.
void drop_region(Device& d)
{
    if (d.memfd >= 0) {
        unregister_file(d.memfd);
        close(d.memfd);
    }
    d.memfd = -1;
    d.files.clear();
    d.sweep_at = kFirstSweep;
    d.reading = {};
    // Tags go on counting: a descriptor of the old region must not name a file of the new one.
}

int make_region(Device& d)
{
    int fd = memfd_create("pmem", MFD_CLOEXEC);
    if (fd < 0)
        return -errno;
    off_t size = static_cast<off_t>((static_cast<uint64_t>(d.config.size) + kPage - 1) & ~uint64_t(kPage - 1));
    struct stat st;
    if (ftruncate(fd, size) < 0 || fstat(fd, &st) < 0) {
        int err = -errno;
        close(fd);
        return err;
    }
    d.memfd = fd;
    d.inode = st.st_ino;
    snprintf(d.self_path, sizeof(d.self_path), "/proc/self/fd/%d", fd);
    register_file(fd, &pmem_driver, nullptr);
    return 0;
}

// The lock on the byte at tag, which the file of that tag holds while it lives.
struct flock tag_lock(short type, long tag)
{
    struct flock lock = {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = tag;
    lock.l_len = 1;
    return lock;
}

bool file_alive(const Device& d, long tag)
{
    // Asked from the region's own description, which holds no lock: any holder conflicts.
    struct flock lock = tag_lock(F_WRLCK, tag);
    return fcntl(d.memfd, F_OFD_GETLK, &lock) < 0 || lock.l_type != F_UNLCK;
}

// Forgets the files that are closed, with the ranges they had mapped.
void forget_closed(Device& d)
{
    for (auto it = d.files.begin(); it != d.files.end();) {
        if (file_alive(d, it->first)) {
            ++it;
            continue;
        }
        for (const PmemRange& range : it->second.mapped)
            d.reading.mapped.erase(std::find(d.reading.mapped.begin(), d.reading.mapped.end(), range));
        it = d.files.erase(it);
    }
}

// The tag of a descriptor of this device, or 0: the cookie it was opened with, or for a
// descriptor that arrived otherwise its position.
long tag_of(Device& d, int fd, void* cookie)
{
    long tag = static_cast<long>(reinterpret_cast<intptr_t>(cookie));
    if (!tag) {
        struct stat st;
        if (fstat(fd, &st) < 0 || st.st_ino != d.inode)
            return 0;
        tag = lseek(fd, 0, SEEK_CUR);
    }
    return d.files.count(tag) ? tag : 0;
}

int pmem_open(const char* path, int flags)
{
    if (std::string(path) != kNode)
        return kNotMine;
    Device& d = device();
    std::lock_guard<std::mutex> guard(d.lock);
    if (d.memfd < 0)
        if (int err = make_region(d))
            return err;
    // Looking for closed files costs a request per file known, so it runs when their number
    // has doubled: once per open on average.
    if (d.files.size() >= d.sweep_at) {
        forget_closed(d);
        d.sweep_at = std::max(kFirstSweep, 2 * d.files.size());
    }
    int fd = real::open(d.self_path, (flags & O_CLOEXEC) | O_RDWR);
    if (fd < 0)
        return -errno;
    long tag = d.next_tag++;
    struct flock held = tag_lock(F_RDLCK, tag);
    if (lseek(fd, tag, SEEK_SET) != tag || fcntl(fd, F_OFD_SETLK, &held) < 0) {
        int err = -errno;
        close(fd);
        return err;
    }
    d.files[tag] = File{};
    d.reading.opens++;
    set_open_cookie(reinterpret_cast<void*>(static_cast<intptr_t>(tag)));
    return fd;
}

int get_total_size(Device& d, File&, void* arg)
{
    static_cast<pmem_region*>(arg)->len = d.config.size;
    return 0;
}

// The region mapped on the file: the range a connected file mapped ({0, 0} before it maps one),
// or for any other file the whole region, which its mapping spans as a master's does.
int get_size(Device& d, File& file, void* arg)
{
    auto* r = static_cast<pmem_region*>(arg);
    if (!file.master) {
        *r = {0, d.config.size};
    } else if (file.mapped.empty()) {
        *r = {0, 0};
    } else {
        r->offset = file.mapped.front().offset;
        r->len = file.mapped.front().length;
    }
    return 0;
}

int connect(Device& d, File& file, void* arg)
{
    // The argument is the master's descriptor itself.
    int master_fd = static_cast<int>(reinterpret_cast<intptr_t>(arg));
    long master = tag_of(d, master_fd, cookie_of(master_fd, &pmem_driver));
    if (!master || file.master || d.files[master].master || &d.files[master] == &file)
        return -EINVAL;
    file.master = master;
    d.reading.connects++;
    return 0;
}

bool range_valid(Device& d, const pmem_region& r)
{
    uint64_t end = static_cast<uint64_t>(r.offset) + r.len;
    return r.len > 0 && r.offset % kPage == 0 && r.len % kPage == 0 && end <= d.config.size;
}

int map(Device& d, File& file, void* arg)
{
    auto* r = static_cast<pmem_region*>(arg);
    if (!file.master || !range_valid(d, *r))
        return -EINVAL;
    PmemRange range = {static_cast<uint32_t>(r->offset), static_cast<uint32_t>(r->len)};
    file.mapped.push_back(range);
    d.reading.mapped.push_back(range);
    return 0;
}

int unmap(Device& d, File& file, void* arg)
{
    auto* r = static_cast<pmem_region*>(arg);
    PmemRange range = {static_cast<uint32_t>(r->offset), static_cast<uint32_t>(r->len)};
    auto it = std::find(file.mapped.begin(), file.mapped.end(), range);
    if (it == file.mapped.end())
        return -EINVAL;
    file.mapped.erase(it);
    d.reading.mapped.erase(std::find(d.reading.mapped.begin(), d.reading.mapped.end(), range));
    return 0;
}

struct Request {
    unsigned long number;
    int (*serve)(Device&, File&, void* arg);
};

constexpr Request kRequests[] = {
    {PMEM_GET_TOTAL_SIZE, get_total_size},
    {PMEM_GET_SIZE, get_size},
    {PMEM_CONNECT, connect},
    {PMEM_MAP, map},
    {PMEM_UNMAP, unmap},
};

int pmem_ioctl(int fd, void* cookie, unsigned long request, void* arg)
{
    Device& d = device();
    std::lock_guard<std::mutex> guard(d.lock);
    long tag = tag_of(d, fd, cookie);
    if (!tag)
        return -EBADF;
    for (const Request& r : kRequests)
        if (r.number == request)
            return r.serve(d, d.files[tag], arg);
    return -ENOTTY;
}

void pmem_reset()
{
    Device& d = device();
    std::lock_guard<std::mutex> guard(d.lock);
    drop_region(d);
    d.config = PmemConfig{};
    make_region(d);
}

bool pmem_configure(const std::string& key, const std::string& value)
{
    char* end;
    unsigned long v = strtoul(value.c_str(), &end, 0);
    if (key != "size" || value.empty() || *end)
        return false;
    PmemConfig config = pmem_config();
    config.size = static_cast<uint32_t>(v);
    configure_pmem(config);
    return true;
}

// The pmem node, a character device of the miscellaneous major.
const Driver pmem_driver = {"pmem",  pmem_open, pmem_ioctl, nullptr, pmem_reset,     pmem_configure,
                            nullptr, nullptr,   nullptr,    nullptr, makedev(10, 58)};

struct Registration {
    Registration()
    {
        register_driver(&pmem_driver);
        hold_across_fork(&device().lock);
    }
} registration;

} // namespace

void configure_pmem(const PmemConfig& config)
{
    InKernel inside; // the region is the kernel's own: off the standard descriptors, uncounted
    Device& d = device();
    std::lock_guard<std::mutex> guard(d.lock);
    drop_region(d);
    d.config = config;
    make_region(d);
}

PmemConfig pmem_config()
{
    Device& d = device();
    std::lock_guard<std::mutex> guard(d.lock);
    return d.config;
}

PmemReading pmem_reading()
{
    Device& d = device();
    std::lock_guard<std::mutex> guard(d.lock);
    forget_closed(d);
    PmemReading reading = d.reading;
    reading.files = d.files.size();
    return reading;
}

} // namespace simk
