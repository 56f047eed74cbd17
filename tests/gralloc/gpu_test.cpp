// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// The allocation device on the simulated board: sizing, pmem buffers, the ashmem fall-back,
// the pmem master's one-time set-up and its failures, and release.
#include "captured_log.h"
#include "fd_count.h"
#include "gralloc_fixture.h"

#include <board/ashmem.h>
#include <board/pmem.h>
#include <log/log.h>
#include <simkernel/ashmem.h>
#include <simkernel/framebuffer.h>
#include <simkernel/pmem.h>
#include <simkernel/simkernel.h>

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace gralloc_test {
namespace {

using GrallocGpu = Board;
using tavrin_test::LogCapture;
using tavrin_test::open_fd_count;

constexpr int kTexture = GRALLOC_USAGE_HW_TEXTURE;
constexpr int k2D = 0x400;

// Sizes and strides of each format family, observed on framebuffer slots, which keep the
// size as computed, and on ashmem buffers, which round it to pages.
TEST_F(GrallocGpu, SizesAndStridesFollowTheFormat)
{
    struct Case {
        int format, w, h;
        int stride;
        int size; /* bytes, before rounding */
    } cases[] = {
        {4, 3, 2, 4, 16}, // rows of 8 bytes
        {3, 1, 1, 1, 4},  // 4 bytes a row, 4 / 3 px
        {1, 5, 3, 5, 60},
        {16, 176, 144, 176, 38016}, // semi-planar, luma plus quarter-size chroma
        {17, 176, 144, 176, 50688},
        {16, 3, 3, 4, 18}, // odd sizes: luma rows and height rounded up to even
    };
    for (const Case& c : cases) {
        const private_handle_t* slot = nullptr;
        int stride = -1;
        ASSERT_EQ(0, alloc(c.w, c.h, c.format, GRALLOC_USAGE_HW_FB, &slot, &stride)) << c.format;
        EXPECT_EQ(c.stride, stride) << c.format << " " << c.w << "x" << c.h;
        EXPECT_EQ(c.size, slot->size) << c.format << " " << c.w << "x" << c.h;
        EXPECT_EQ(0, free_buffer(slot));

        const private_handle_t* buffer = nullptr;
        ASSERT_EQ(0, alloc(c.w, c.h, c.format, 0, &buffer));
        EXPECT_EQ((c.size + 4095) & ~4095, buffer->size) << c.format;
        EXPECT_EQ(0, free_buffer(buffer));
    }
}

// Refused requests: -22, no memory touched, no descriptor made, stride left alone. Negative,
// zero and overflowing sizes would otherwise own memory they never reserved or get less than
// their image.
TEST_F(GrallocGpu, RefusesBadRequestsBeforeAllocating)
{
    struct Case {
        const char* what;
        int w, h, format;
    } cases[] = {
        {"format 0", 8, 8, 0},
        {"format 8", 8, 8, 8},
        {"format 18", 8, 8, 18},
        {"zero width", 0, 8, 1},
        {"zero height", 8, 0, 4},
        {"negative width", -8, 8, 1},
        {"negative height", 8, -1, 17},
        {"size beyond 32 bits", 65536, 65536, 1},
        {"size beyond the handle", 32768, 32768, 2},
        {"semi-planar beyond 32 bits", 65536, 65536, 16},
    };
    const int fds = open_fd_count();
    for (int usage : {0, kTexture | k2D, static_cast<int>(GRALLOC_USAGE_HW_FB)}) {
        for (const Case& c : cases) {
            buffer_handle_t handle = nullptr;
            int stride = -7;
            EXPECT_EQ(-EINVAL, gpu->alloc(gpu, c.w, c.h, c.format, usage, &handle, &stride)) << c.what;
            EXPECT_EQ(nullptr, handle) << c.what;
            EXPECT_EQ(-7, stride) << c.what;
        }
    }
    buffer_handle_t handle = nullptr;
    int stride = 0;
    EXPECT_EQ(-EINVAL, gpu->alloc(gpu, 8, 8, 1, 0, nullptr, &stride));
    EXPECT_EQ(-EINVAL, gpu->alloc(gpu, 8, 8, 1, 0, &handle, nullptr));
    EXPECT_EQ(0, simk::open_count("/dev/pmem"));
    EXPECT_EQ(0, simk::open_count("/dev/graphics/fb0"));
    EXPECT_EQ(fds, open_fd_count());
}

// A pmem buffer: a zeroed page-rounded block of the master, addressable at once through the
// master mapping, with a descriptor of its own connected to it.
TEST_F(GrallocGpu, PmemBufferIsAZeroedBlockOfTheMaster)
{
    const private_handle_t* first = nullptr;
    ASSERT_EQ(0, alloc(64, 64, 1, kTexture, &first));
    ASSERT_GE(module->pmem_fd, 0);
    memset(reinterpret_cast<void*>(static_cast<intptr_t>(first->base)), 0xAB, static_cast<size_t>(first->size));
    const int first_offset = first->offset;
    ASSERT_EQ(0, free_buffer(first));

    const private_handle_t* b = nullptr;
    ASSERT_EQ(0, alloc(64, 64, 1, GRALLOC_USAGE_HW_RENDER, &b));
    EXPECT_EQ(first_offset, b->offset) << "the released block is handed out again";
    EXPECT_EQ(private_handle_t::kHandlePmem, b->flags);
    EXPECT_EQ(16384, b->size);
    EXPECT_EQ(0x40000000, b->lock_state);
    EXPECT_EQ(0, b->writer_tid);
    EXPECT_EQ(getpid(), b->owner_pid);
    EXPECT_EQ(private_handle_t::kHandleMagic, b->magic);
    EXPECT_EQ(0, b->offset % 4096);
    auto* master = static_cast<char*>(module->pmem_base);
    EXPECT_EQ(reinterpret_cast<intptr_t>(master + b->offset), b->base);
    EXPECT_LE(static_cast<size_t>(b->offset + b->size), simk::pmem_config().size);
    const auto* bytes = reinterpret_cast<const unsigned char*>(static_cast<intptr_t>(b->base));
    int nonzero = 0;
    for (int i = 0; i < b->size; i++)
        nonzero += bytes[i] != 0;
    EXPECT_EQ(0, nonzero);

    // Another mapping of the buffer's own descriptor shows the same bytes.
    master[b->offset + 100] = 0x11;
    void* own = mmap(nullptr, static_cast<size_t>(b->offset + b->size), PROT_READ, MAP_SHARED, b->fd, 0);
    ASSERT_NE(MAP_FAILED, own);
    EXPECT_EQ(0x11, static_cast<char*>(own)[b->offset + 100]);
    munmap(own, static_cast<size_t>(b->offset + b->size));

    simk::PmemReading driver = simk::pmem_reading();
    EXPECT_EQ((std::vector<simk::PmemRange>{{static_cast<uint32_t>(b->offset), 16384}}), driver.mapped);
    EXPECT_EQ(0, free_buffer(b));
    EXPECT_TRUE(simk::pmem_reading().mapped.empty());
}

TEST_F(GrallocGpu, FreeReleasesEverythingItMade)
{
    // The master stays open and mapped for the process; count from there.
    const private_handle_t* warm = nullptr;
    ASSERT_EQ(0, alloc(8, 8, 1, kTexture, &warm));
    ASSERT_EQ(0, free_buffer(warm));
    const int fds = open_fd_count();
    for (int usage : {0, kTexture, k2D}) {
        const private_handle_t* b = nullptr;
        ASSERT_EQ(0, alloc(100, 100, 4, usage, &b));
        EXPECT_EQ(fds + 1, open_fd_count());
        EXPECT_EQ(0, free_buffer(b));
        EXPECT_EQ(fds, open_fd_count());
    }
    EXPECT_EQ(4, simk::open_count("/dev/pmem")) << "one master, one descriptor per pmem buffer";
    // The driver forgets a buffer's file once it is closed, as often as buffers come and go.
    for (int i = 0; i < 200; i++) {
        const private_handle_t* b = nullptr;
        ASSERT_EQ(0, alloc(8, 8, 1, k2D, &b));
        ASSERT_EQ(0, free_buffer(b));
    }
    const simk::PmemReading driver = simk::pmem_reading();
    EXPECT_EQ(1u, driver.files) << "the master alone";
    EXPECT_TRUE(driver.mapped.empty());
}

TEST_F(GrallocGpu, SoftwareBuffersAreAshmem)
{
    const private_handle_t* b = nullptr;
    ASSERT_EQ(0, alloc(10, 10, 1, GRALLOC_USAGE_SW_READ_OFTEN | GRALLOC_USAGE_SW_WRITE_OFTEN, &b));
    EXPECT_EQ(0, b->flags);
    EXPECT_EQ(0, b->offset);
    EXPECT_EQ(0, b->base);
    EXPECT_EQ(0, b->lock_state);
    EXPECT_EQ(4096, b->size);
    EXPECT_EQ(4096, ioctl(b->fd, ASHMEM_GET_SIZE));
    EXPECT_EQ(0, simk::open_count("/dev/pmem"));
    EXPECT_EQ(0, free_buffer(b));
}

// Without a usable master, hardware buffers fall back to ashmem silently, but the 2D engine's
// need physical memory: they fail with the master's error and both lines.
TEST_F(GrallocGpu, NoMasterFallsBackUnless2D)
{
    simk::fail_open("/dev/pmem", ENOENT, simk::kForever);
    LogCapture log;
    const private_handle_t* b = nullptr;
    ASSERT_EQ(0, alloc(16, 16, 1, kTexture, &b));
    EXPECT_EQ(0, b->flags);
    EXPECT_TRUE(log.lines("gralloc").empty());
    EXPECT_EQ(0, free_buffer(b));

    for (int usage : {0x400, 0x800, 0xC00 | kTexture}) {
        log.clear();
        EXPECT_EQ(-ENOENT, alloc(16, 16, 1, usage, &b)) << usage;
        EXPECT_EQ((std::vector<tavrin_test::LogLine>{
                      {ANDROID_LOG_ERROR, "gralloc", "couldn't open pmem (No such file or directory)"},
                      {ANDROID_LOG_ERROR, "gralloc", "gralloc failed err=No such file or directory"}}),
                  log.lines("gralloc"));
    }
    EXPECT_EQ(1, simk::open_count("/dev/pmem")) << "a failed set-up is not tried again";
    EXPECT_EQ(-ENOENT, module->pmem_fd);
}

// errno 1 reads as "not set up" once negated, so that set-up alone is tried again.
TEST_F(GrallocGpu, MasterFailingWithErrno1IsTriedAgain)
{
    simk::fail_open("/dev/pmem", EPERM);
    const private_handle_t* b = nullptr;
    EXPECT_EQ(-EPERM, alloc(16, 16, 1, k2D, &b));
    EXPECT_EQ(-1, module->pmem_fd);
    ASSERT_EQ(0, alloc(16, 16, 1, k2D, &b));
    EXPECT_EQ(private_handle_t::kHandlePmem, b->flags);
    EXPECT_EQ(0, free_buffer(b));
}

// A master that opens but cannot be mapped is closed, and its error is kept.
TEST_F(GrallocGpu, MasterMappingFailureIsKept)
{
    const int fds = open_fd_count();
    simk::fail_mmap("pmem", ENOMEM);
    const private_handle_t* b = nullptr;
    EXPECT_EQ(-ENOMEM, alloc(16, 16, 1, k2D, &b));
    EXPECT_EQ(-ENOMEM, module->pmem_fd);
    EXPECT_EQ(nullptr, module->pmem_base);
    EXPECT_EQ(fds, open_fd_count());
    EXPECT_EQ(-ENOMEM, alloc(16, 16, 1, k2D, &b));
    EXPECT_EQ(1, simk::open_count("/dev/pmem"));
}

// A driver that will not tell its size gets 8 MiB assumed.
TEST_F(GrallocGpu, LimpModeAssumes8MiB)
{
    simk::fail_ioctl(PMEM_GET_TOTAL_SIZE, ENOTTY);
    LogCapture log;
    const private_handle_t* whole = nullptr;
    ASSERT_EQ(0, alloc(1024, 2048, 1, kTexture, &whole)) << "8 MiB fits";
    EXPECT_EQ(1, log.count(ANDROID_LOG_ERROR, "gralloc", "PMEM_GET_TOTAL_SIZE failed, limp mode"));
    const private_handle_t* more = nullptr;
    EXPECT_EQ(-ENOMEM, alloc(16, 16, 1, k2D, &more)) << "the region is 16 MiB, but the module uses 8";
    EXPECT_EQ(0, free_buffer(whole));
}

TEST_F(GrallocGpu, FullRegionFailsWithNoMemory)
{
    simk::configure_pmem({8192});
    const private_handle_t* whole = nullptr;
    ASSERT_EQ(0, alloc(32, 64, 1, kTexture, &whole)) << "two pages, all of it";
    const int fds = open_fd_count();
    LogCapture log;
    const private_handle_t* b = nullptr;
    EXPECT_EQ(-ENOMEM, alloc(8, 8, 1, k2D, &b));
    EXPECT_EQ(1, log.count(ANDROID_LOG_ERROR, "gralloc", "gralloc failed err=Cannot allocate memory"));
    EXPECT_EQ(fds, open_fd_count());
    EXPECT_EQ(0, free_buffer(whole));
    ASSERT_EQ(0, alloc(8, 8, 1, k2D, &b));
    EXPECT_EQ(0, free_buffer(b));
}

// When the sub-buffer cannot be connected, its descriptor is closed and its block given back.
TEST_F(GrallocGpu, SubBufferFailuresGiveEverythingBack)
{
    struct Case {
        const char* what;
        void (*arm)();
        int err;
    } cases[] = {
        {"open", [] { simk::fail_open("/dev/pmem", EMFILE); }, -EMFILE},
        {"PMEM_CONNECT", [] { simk::fail_ioctl(PMEM_CONNECT, EINVAL); }, -EINVAL},
        {"PMEM_MAP", [] { simk::fail_ioctl(PMEM_MAP, EFAULT); }, -EFAULT},
    };
    const private_handle_t* warm = nullptr;
    ASSERT_EQ(0, alloc(8, 8, 1, kTexture, &warm));
    ASSERT_EQ(0, free_buffer(warm));
    const int fds = open_fd_count();
    for (const Case& c : cases) {
        c.arm();
        LogCapture log;
        const private_handle_t* b = nullptr;
        EXPECT_EQ(c.err, alloc(8, 8, 1, k2D, &b)) << c.what;
        EXPECT_EQ(1, log.count(ANDROID_LOG_ERROR, "gralloc", std::string("gralloc failed err=") + strerror(-c.err)))
            << c.what;
        EXPECT_EQ(fds, open_fd_count()) << c.what;
        ASSERT_EQ(0, alloc(8, 8, 1, k2D, &b)) << c.what;
        EXPECT_EQ(0, b->offset) << c.what << ": the block was given back";
        EXPECT_EQ(0, free_buffer(b));
    }
}

// With no descriptor left, the ashmem region cannot be made.
TEST_F(GrallocGpu, AshmemFailureIsReported)
{
    LogCapture log;
    const private_handle_t* b = nullptr;
    int err;
    {
        NoFreeDescriptors full;
        err = alloc(8, 8, 1, 0, &b);
    }
    EXPECT_EQ(-EMFILE, err);
    EXPECT_EQ((std::vector<tavrin_test::LogLine>{
                  {ANDROID_LOG_ERROR, "gralloc", "couldn't create ashmem (Too many open files)"},
                  {ANDROID_LOG_ERROR, "gralloc", "gralloc failed err=Too many open files"}}),
              log.lines("gralloc"));
}

// The driver refuses the unmapping: the handle is freed, but its block stays reserved, since
// the memory may still be in use through the driver.
TEST_F(GrallocGpu, FailedPmemUnmapKeepsTheBlockReserved)
{
    simk::configure_pmem({8192});
    const private_handle_t* a = nullptr;
    const private_handle_t* b = nullptr;
    ASSERT_EQ(0, alloc(32, 32, 1, kTexture, &a));
    ASSERT_EQ(0, alloc(32, 32, 1, kTexture, &b));
    const int fds = open_fd_count();
    const int fd = a->fd;
    simk::fail_ioctl(PMEM_UNMAP, EINVAL);
    LogCapture log;
    EXPECT_EQ(0, free_buffer(a));
    char line[128];
    snprintf(line, sizeof(line), "PMEM_UNMAP failed (Invalid argument), fd=%d, sub.offset=0, sub.size=4096", fd);
    EXPECT_EQ(1, log.count(ANDROID_LOG_ERROR, "gralloc", line));
    EXPECT_EQ(fds - 1, open_fd_count()) << "the descriptor is closed all the same";
    const private_handle_t* c = nullptr;
    EXPECT_EQ(-ENOMEM, alloc(32, 32, 1, kTexture | k2D, &c));
    EXPECT_EQ(0, free_buffer(b));
}

// Freeing a buffer that is still locked is logged and goes ahead; one mapped on its own in
// this process (ashmem) is unmapped, one inside the master mapping is not.
TEST_F(GrallocGpu, FreeingALockedBufferTerminatesIt)
{
    using MapFn = int(gralloc_module_t const*, private_handle_t*, void**);
    auto* map = symbol<MapFn>("_Z10map_bufferPK16gralloc_module_tP16private_handle_tPPv");
    ASSERT_NE(nullptr, map);

    const private_handle_t* shm = nullptr;
    ASSERT_EQ(0, alloc(32, 32, 1, 0, &shm));
    auto* hnd = const_cast<private_handle_t*>(shm);
    void* vaddr = nullptr;
    ASSERT_EQ(0, map(&module->base, hnd, &vaddr));
    hnd->lock_state = static_cast<int>(private_handle_t::kLockMapped | 1);
    LogCapture log;
    char line[96];
    snprintf(line, sizeof(line), "[terminate] handle %p still locked (state=40000001)", static_cast<void*>(hnd));
    EXPECT_EQ(0, free_buffer(shm));
    EXPECT_EQ(1, log.count(ANDROID_LOG_ERROR, "gralloc", line));
    EXPECT_FALSE(is_mapped(vaddr, simk::kAshmemFile)) << "the ashmem mapping is gone";

    const private_handle_t* pm = nullptr;
    ASSERT_EQ(0, alloc(32, 32, 1, kTexture, &pm));
    void* inside = reinterpret_cast<void*>(static_cast<intptr_t>(pm->base));
    EXPECT_EQ(0, free_buffer(pm));
    EXPECT_TRUE(is_mapped(inside, "pmem")) << "the master mapping stays";
}

// The largest size a handle holds once rounded is 0x7FFFF000 bytes. Around it, and at sizes
// that are empty or wrap when rounded, requests are refused before anything is reserved: a
// live buffer at offset 0 of the region keeps its block and its contents.
TEST_F(GrallocGpu, BufferSizesAtTheLimitAndBeyond)
{
    using AllocBufferFn = int(alloc_device_t*, size_t, int, buffer_handle_t*);
    auto* alloc_buffer = symbol<AllocBufferFn>("_Z16gpu_alloc_bufferP14alloc_device_tjiPPK13native_handle");
    ASSERT_NE(nullptr, alloc_buffer);
    const private_handle_t* live = nullptr;
    ASSERT_EQ(0, alloc(1024, 1, 1, k2D, &live));
    ASSERT_EQ(0, live->offset);
    auto* bytes = reinterpret_cast<uint8_t*>(static_cast<intptr_t>(live->base));
    memset(bytes, 0x77, 4096);

    struct Case {
        size_t size;
        int usage;
        int result;
    } cases[] = {
        {0, k2D, -EINVAL},           {0, 0, -EINVAL},
        {0xFFFFF001u, k2D, -EINVAL}, // rounds to 0
        {0x7FFFF001u, k2D, -EINVAL}, {0x80000000u, k2D, -EINVAL},
        {0x80000000u, 0, -EINVAL},   {0x7FFFF000u, k2D, -ENOMEM}, // a handle holds it; the region does not
        {0x7FFFF000u, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.size << " usage " << c.usage);
        buffer_handle_t out = nullptr;
        EXPECT_EQ(c.result, alloc_buffer(gpu, c.size, c.usage, &out));
        if (c.result == 0) {
            ASSERT_NE(nullptr, out);
            EXPECT_EQ(0x7FFFF000, reinterpret_cast<const private_handle_t*>(out)->size);
            EXPECT_EQ(0, gpu->free(gpu, out));
        }
    }
    const private_handle_t* next = nullptr;
    ASSERT_EQ(0, alloc(1024, 1, 1, k2D, &next));
    EXPECT_NE(live->offset, next->offset);
    size_t wrong = 0;
    for (size_t i = 0; i < 4096; i++)
        wrong += bytes[i] != 0x77;
    EXPECT_EQ(0u, wrong);
    EXPECT_EQ(0, free_buffer(next));
    EXPECT_EQ(0, free_buffer(live));
}

// A master retried after errno 1 finds its allocator sized by the first attempt; a region
// that now reports less than that size cannot be used, and the set-up fails as any other.
TEST_F(GrallocGpu, MasterWhoseAllocatorCannotBeSizedFails)
{
    simk::fail_mmap("pmem", EPERM);
    const private_handle_t* b = nullptr;
    EXPECT_EQ(-EPERM, alloc(16, 16, 1, k2D, &b));
    ASSERT_EQ(-1, module->pmem_fd);
    const int fds = open_fd_count();
    simk::fail_ioctl(PMEM_GET_TOTAL_SIZE, ENOTTY); // limp mode: 8 MiB of the 16 sized
    EXPECT_EQ(-EINVAL, alloc(16, 16, 1, k2D, &b));
    EXPECT_EQ(-EINVAL, module->pmem_fd);
    EXPECT_EQ(nullptr, module->pmem_base);
    EXPECT_EQ(fds, open_fd_count());
    EXPECT_EQ(-EINVAL, alloc(16, 16, 1, k2D, &b));
    EXPECT_EQ(2, simk::open_count("/dev/pmem")) << "the error is kept";
}

// A program the process starts inherits none of the module's descriptors.
TEST_F(GrallocGpu, EveryDescriptorIsCloseOnExec)
{
    auto open_fds = [] {
        std::vector<int> fds;
        for (int fd = 0; fd < 1024; fd++)
            if (fcntl(fd, F_GETFD) != -1)
                fds.push_back(fd);
        return fds;
    };
    const std::vector<int> before = open_fds();
    hw_device_t* fb = nullptr;
    ASSERT_EQ(0, module->base.common.methods->open(&module->base.common, GRALLOC_HARDWARE_FB0, &fb));
    const private_handle_t* made[3] = {};
    ASSERT_EQ(0, alloc(16, 16, 1, k2D, &made[0]));
    ASSERT_EQ(0, alloc(16, 16, 1, 0, &made[1]));
    ASSERT_EQ(0, alloc(320, 480, 4, GRALLOC_USAGE_HW_FB, &made[2]));
    int checked = 0;
    for (int fd : open_fds()) {
        if (std::find(before.begin(), before.end(), fd) != before.end())
            continue;
        EXPECT_EQ(FD_CLOEXEC, fcntl(fd, F_GETFD) & FD_CLOEXEC) << "descriptor " << fd;
        checked++;
    }
    // The display node, its duplicate in the framebuffer handle, the pmem master, and one
    // descriptor in each buffer.
    EXPECT_EQ(6, checked);
    for (const private_handle_t* b : made)
        EXPECT_EQ(0, free_buffer(b));
    fb->close(fb);
}

// On a display that flips (two screens) and on one that does not: a framebuffer request of one
// line more than a screen is refused, one of exactly a screen is granted.
class GrallocFbRequest : public Board, public testing::WithParamInterface<uint32_t> {};

TEST_P(GrallocFbRequest, NoLargerThanOneScreen)
{
    simk::FramebufferConfig display;
    display.yres_virtual = GetParam() * display.yres;
    simk::configure_framebuffer(display);
    const private_handle_t* b = nullptr;
    EXPECT_EQ(-EINVAL, alloc(320, 481, 4, GRALLOC_USAGE_HW_FB, &b));
    EXPECT_EQ(nullptr, b);
    ASSERT_EQ(0, alloc(320, 480, 4, GRALLOC_USAGE_HW_FB, &b));
    EXPECT_EQ(GetParam() == 1 ? private_handle_t::kHandlePmem
                              : private_handle_t::kHandlePmem | private_handle_t::kHandleFramebuffer,
              b->flags);
    EXPECT_EQ(0, free_buffer(b));
}

INSTANTIATE_TEST_SUITE_P(Screens, GrallocFbRequest, testing::Values(2u, 1u),
                         [](const testing::TestParamInfo<uint32_t>& info) {
                             return info.param == 1 ? std::string("OneScreen") : std::to_string(info.param) + "Screens";
                         });

} // namespace
} // namespace gralloc_test
