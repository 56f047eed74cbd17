// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// Fuzz target: a graphics buffer handle as another process would send it, taken in by the
// graphics module's mapper on the simulated board.
//
// Input: a 44-byte header, then one byte per operation. The header chooses the memory behind
// the handle's descriptor (an ashmem region of some bytes, a pmem sub-buffer with some range
// mapped on it, the framebuffer node, or a memfd of some bytes, sealed against resizing or
// not), every integer of the handle as the sender writes it, and whether the sender shrinks
// its memory once the handle is registered. The handle is registered, then each operation
// byte locks it with one of six usages, unlocks it or posts it by copy; it is unregistered at
// the end. A lock that succeeds with software access must hand back an address whose whole
// buffer lies in a mapping of that very descriptor, inside the memory behind it; a SIGBUS (a
// mapping of memory cut back under it) fails the target.
#include "fuzz_fail.h"
#include "gralloc_priv.h"
#include "resized_memory.h"

#include <board/pmem.h>
#include <cutils/ashmem.h>
#include <log/log_capture.h>
#include <simkernel/ashmem.h>
#include <simkernel/pmem.h>
#include <simkernel/simkernel.h>

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

// The module record, defined by the module's sources linked in here.
extern "C" private_module_t HMI;

namespace {

constexpr uint32_t kPage = 4096;           /* bytes */
constexpr uint32_t kPmemSize = 64 * kPage; /* bytes, the simulated region */
constexpr size_t kHeader = 44;             /* bytes */
constexpr size_t kMaxOperations = 16;
constexpr int kUsages[] = {GRALLOC_USAGE_SW_READ_OFTEN,
                           GRALLOC_USAGE_SW_WRITE_OFTEN,
                           GRALLOC_USAGE_SW_READ_OFTEN | GRALLOC_USAGE_SW_WRITE_OFTEN,
                           GRALLOC_USAGE_HW_TEXTURE,
                           GRALLOC_USAGE_HW_RENDER,
                           0};

enum Kind { kAshmem, kPmem, kFramebuffer, kSealedMemfd, kUnsealedMemfd, kKinds };

struct Setup {
    int pmem_master = -1;
    framebuffer_device_t* fb = nullptr;
};

Setup setup;

void ignore_log_line(int, const char*, const char*, void*) {}

uint32_t word(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// The memory behind a descriptor the target made: the byte range of its file it may show.
struct Backing {
    Kind kind;
    int fd = -1;
    uint64_t start = 0;
    uint64_t end = 0;

    // Cuts the memory back to nothing as far as its holder can: an ashmem region through its
    // driver, until it is mapped; any other file by truncation, which the kernel refuses for
    // memory sealed against shrinking.
    void shrink() const { tavrin_test::resize_memory(kind == kAshmem, fd, 0); }
};

Backing make_backing(Kind kind, uint32_t amount, uint32_t where)
{
    Backing b{kind};
    switch (kind) {
    case kAshmem:
        // The region's bytes lie a page into the file that its mappings show.
        b.start = simk::kAshmemFileOffset;
        b.end = b.start + amount % (8 * kPage) + 1;
        b.fd = ashmem_create_region("fuzz-buffer", b.end - b.start);
        break;
    case kSealedMemfd:
    case kUnsealedMemfd:
        b.end = amount % (8 * kPage) + 1;
        b.fd = memfd_create("fuzz-buffer", MFD_CLOEXEC | MFD_ALLOW_SEALING);
        if (b.fd >= 0 && (ftruncate(b.fd, static_cast<off_t>(b.end)) != 0 ||
                          (kind == kSealedMemfd && fcntl(b.fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW) != 0)))
            fuzz_fail("cannot size a memfd");
        break;
    case kPmem: {
        b.fd = open("/dev/pmem", O_RDWR | O_CLOEXEC);
        pmem_region range = {(where % 64) * kPage, (amount % 8 + 1) * kPage};
        if (b.fd >= 0 && ioctl(b.fd, PMEM_CONNECT, setup.pmem_master) == 0 && ioctl(b.fd, PMEM_MAP, &range) == 0) {
            b.start = range.offset;
            b.end = static_cast<uint64_t>(range.offset) + range.len;
        }
        break;
    }
    default: {
        b.fd = open("/dev/graphics/fb0", O_RDWR | O_CLOEXEC);
        fb_fix_screeninfo fix = {};
        if (b.fd >= 0 && ioctl(b.fd, FBIOGET_FSCREENINFO, &fix) == 0)
            b.end = fix.smem_len;
        break;
    }
    }
    if (b.fd < 0)
        fuzz_fail("cannot make the memory behind a handle (kind %d)", kind);
    return b;
}

// Whether [address, address + size) lies in one mapping of the backing's file, on bytes of the
// file inside the backing's range.
bool inside_backing(const void* address, uint32_t size, const Backing& b)
{
    struct stat st;
    if (fstat(b.fd, &st) != 0)
        return false;
    const uint64_t a = reinterpret_cast<uintptr_t>(address);
    FILE* maps = fopen("/proc/self/maps", "re");
    bool inside = false;
    char line[512];
    while (maps && fgets(line, sizeof(line), maps)) {
        unsigned long long start, end, offset, inode;
        unsigned major, minor;
        if (sscanf(line, "%llx-%llx %*s %llx %x:%x %llu", &start, &end, &offset, &major, &minor, &inode) != 6)
            continue;
        if (a < start || a >= end)
            continue;
        const uint64_t first = offset + (a - start); /* byte of the file at address */
        inside = inode == st.st_ino && a + size <= end && first >= b.start && first + size <= b.end;
        break;
    }
    if (maps)
        fclose(maps);
    return inside;
}

} // namespace

[[noreturn]] void on_bus_error(int)
{
    fuzz_fail("SIGBUS: memory behind a mapping was cut back under it");
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    struct sigaction bus = {};
    bus.sa_handler = on_bus_error;
    sigaction(SIGBUS, &bus, nullptr);
    android_log_set_capture(ignore_log_line, nullptr, 1);
    simk::reset();
    simk::configure_pmem({kPmemSize});
    setup.pmem_master = open("/dev/pmem", O_RDWR | O_CLOEXEC);
    hw_device_t* fb = nullptr;
    if (setup.pmem_master < 0 || gralloc_module_open(&HMI.base.common, GRALLOC_HARDWARE_FB0, &fb) != 0)
        fuzz_fail("no simulated board");
    setup.fb = reinterpret_cast<framebuffer_device_t*>(fb);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < kHeader || size > kHeader + kMaxOperations)
        return -1;
    const Kind kind = static_cast<Kind>(data[0] % kKinds);
    Backing backing = make_backing(kind, word(data + 4), data[1]);

    // The sender's handle: every integer as it wrote it, the descriptor one of this process.
    const int num_ints = 7 + data[2] % 3;
    native_handle_t* received = native_handle_create(1, num_ints);
    if (!received)
        fuzz_fail("no native handle");
    received->data[0] = backing.fd;
    for (int i = 0; i < num_ints; i++)
        received->data[1 + i] = static_cast<int>(word(data + 8 + 4 * i));
    auto* hnd = reinterpret_cast<private_handle_t*>(received);
    if (num_ints == private_handle_t::kNumInts) {
        // Mostly the right magic, so that the checks behind the shape are reached.
        if (!(data[3] & 1))
            hnd->magic = private_handle_t::kHandleMagic;
        // A sender may claim to be the receiver.
        if (data[3] & 2)
            hnd->owner_pid = getpid();
    }

    gralloc_module_t* mapper = &HMI.base;
    const bool registered = mapper->registerBuffer(mapper, received) == 0;
    // The sender cuts its memory back between the receiver's check and its use: memory that
    // cannot shrink stays as it was, and memory that can was refused at the check.
    if (data[3] & 4)
        backing.shrink();
    for (size_t i = kHeader; i < size; i++) {
        const int op = data[i] % 8;
        if (op < 6) {
            const int usage = kUsages[op];
            void* vaddr = nullptr;
            if (mapper->lock(mapper, received, usage, 0, 0, 1, 1, &vaddr) != 0 || !(usage & 0xFF))
                continue;
            if (!registered)
                fuzz_fail("a lock of a refused handle succeeded (usage %#x)", usage);
            if (!vaddr)
                fuzz_fail("a software lock succeeded with no address (flags %#x)", hnd->flags);
            if (!inside_backing(vaddr, static_cast<uint32_t>(hnd->size), backing))
                fuzz_fail(
                    "a lock handed out %p for %d bytes at offset %d, outside the %llu..%llu bytes behind "
                    "its descriptor (flags %#x)",
                    vaddr, hnd->size, hnd->offset, static_cast<unsigned long long>(backing.start),
                    static_cast<unsigned long long>(backing.end), hnd->flags);
        } else if (op == 6) {
            mapper->unlock(mapper, received);
        } else if (num_ints != private_handle_t::kNumInts || !(hnd->flags & private_handle_t::kHandleFramebuffer)) {
            // By copy only: a slot shown by a page flip stays held by the display.
            setup.fb->post(setup.fb, received);
        }
    }
    mapper->unregisterBuffer(mapper, received);
    native_handle_delete(received);
    close(backing.fd);
    return 0;
}
