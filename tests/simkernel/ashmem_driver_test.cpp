// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// The simulated ashmem driver: a region's requests, its mappings bounded by its size and
// mask, and one region seen alike in a process that received its descriptor.
#include "native_handle_socket.h"

#include <board/ashmem.h>
#include <cutils/native_handle.h>
#include <simkernel/ashmem.h>
#include <simkernel/simkernel.h>

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace {

constexpr size_t kPage = 4096;

int request(int fd, unsigned long number, unsigned long arg)
{
    int r = ioctl(fd, number, arg);
    return r < 0 ? -errno : r;
}

int request(int fd, unsigned long number, void* arg)
{
    int r = ioctl(fd, number, arg);
    return r < 0 ? -errno : r;
}

// 0, or the errno of a failed mapping.
int map_error(int fd, size_t length, int prot, off_t offset = 0)
{
    void* p = mmap(nullptr, length, prot, MAP_SHARED, fd, offset);
    if (p == MAP_FAILED)
        return errno;
    munmap(p, length);
    return 0;
}

class SimkernelAshmem : public ::testing::Test {
protected:
    void SetUp() override
    {
        simk::reset();
        fd = open("/dev/ashmem", O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
    }
    void TearDown() override { close(fd); }
    int fd = -1;
};

TEST_F(SimkernelAshmem, NameSizeAndMaskUntilTheFirstMapping)
{
    char name[ASHMEM_NAME_LEN] = {};
    ASSERT_EQ(0, request(fd, ASHMEM_GET_NAME, name));
    EXPECT_STREQ("dev/ashmem", name) << "an unnamed region";
    EXPECT_EQ(EINVAL, map_error(fd, kPage, PROT_READ)) << "a region of no size";
    snprintf(name, sizeof(name), "surface");
    ASSERT_EQ(0, request(fd, ASHMEM_SET_NAME, name));
    ASSERT_EQ(0, request(fd, ASHMEM_SET_SIZE, 3 * kPage));
    ASSERT_EQ(0, request(fd, ASHMEM_SET_SIZE, 2 * kPage + 100)) << "sized again before any mapping";
    EXPECT_EQ(static_cast<int>(2 * kPage + 100), request(fd, ASHMEM_GET_SIZE, 0ul));
    EXPECT_EQ(PROT_READ | PROT_WRITE | PROT_EXEC, request(fd, ASHMEM_GET_PROT_MASK, 0ul));
    ASSERT_EQ(0, request(fd, ASHMEM_SET_PROT_MASK, PROT_READ));
    EXPECT_EQ(-EINVAL, request(fd, ASHMEM_SET_PROT_MASK, PROT_READ | PROT_WRITE)) << "a mask only loses bits";

    EXPECT_EQ(EPERM, map_error(fd, kPage, PROT_READ | PROT_WRITE)) << "beyond the mask";
    EXPECT_EQ(EINVAL, map_error(fd, 4 * kPage, PROT_READ)) << "beyond the size";
    EXPECT_EQ(EINVAL, map_error(fd, 2 * kPage, PROT_READ, 2 * kPage)) << "beyond the size from an offset";
    void* p = mmap(nullptr, 3 * kPage, PROT_READ, MAP_SHARED, fd, 0);
    ASSERT_NE(MAP_FAILED, p) << "the size rounded to pages";
    EXPECT_EQ(0, static_cast<char*>(p)[2 * kPage + 99]);

    EXPECT_EQ(-EINVAL, request(fd, ASHMEM_SET_SIZE, 8 * kPage)) << "mapped: its size is fixed";
    EXPECT_EQ(-EINVAL, request(fd, ASHMEM_SET_NAME, name));
    EXPECT_EQ(static_cast<int>(2 * kPage + 100), request(fd, ASHMEM_GET_SIZE, 0ul));
    ASSERT_EQ(0, request(fd, ASHMEM_GET_NAME, name));
    EXPECT_STREQ("surface", name);
    const unsigned long not_an_ashmem_request = ASHMEM_GET_SIZE | 0x99; // of the driver's type
    EXPECT_EQ(-ENOTTY, request(fd, not_an_ashmem_request, 0ul));
    munmap(p, 3 * kPage);
}

// A device file: fstat tells no size, and neither truncation nor seals reach the memory.
TEST_F(SimkernelAshmem, IsADeviceFile)
{
    ASSERT_EQ(0, request(fd, ASHMEM_SET_SIZE, kPage));
    struct stat st;
    ASSERT_EQ(0, fstat(fd, &st));
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(0, st.st_size);
    errno = 0;
    EXPECT_EQ(-1, ftruncate(fd, 0));
    EXPECT_EQ(EINVAL, errno);
    EXPECT_EQ(-1, fcntl(fd, F_ADD_SEALS, F_SEAL_WRITE));
    EXPECT_EQ(-1, fcntl(fd, F_GET_SEALS));
    errno = 0;
    const char stray[16] = "not the mask";
    EXPECT_EQ(-1, write(fd, stray, sizeof(stray))) << "the driver serves no write";
    EXPECT_EQ(EINVAL, errno);
    EXPECT_EQ(static_cast<int>(kPage), request(fd, ASHMEM_GET_SIZE, 0ul));
    EXPECT_EQ(PROT_READ | PROT_WRITE | PROT_EXEC, request(fd, ASHMEM_GET_PROT_MASK, 0ul));
}

// A resize that races the first mapping from another thread (or any other holder) either
// comes first, and the mapping of the old size is refused, or is refused itself: a mapping
// never outlasts the region's end, where a touch would be a SIGBUS.
TEST_F(SimkernelAshmem, ResizeRacingTheFirstMappingLeavesNoMappingPastTheEnd)
{
    constexpr int kRounds = 2000;
    std::atomic<int> region{-1};
    std::atomic<int> round{0};
    std::atomic<bool> stop{false};
    std::thread resizer([&] {
        for (int seen = 0; !stop;) {
            if (round.load() == seen) {
                std::this_thread::yield();
                continue;
            }
            seen = round.load();
            ioctl(region.load(), ASHMEM_SET_SIZE, kPage);
            round.fetch_add(1);
        }
    });
    int longer = 0;
    // No assertion returns while the resizer runs.
    for (int r = 0; r < kRounds; r++) {
        int fd = open("/dev/ashmem", O_RDWR | O_CLOEXEC);
        if (fd < 0 || request(fd, ASHMEM_SET_SIZE, 2 * kPage) != 0) {
            ADD_FAILURE() << "no region of two pages in round " << r;
            if (fd >= 0)
                close(fd);
            break;
        }
        region = fd;
        round.fetch_add(1); // odd: the resizer's turn, while this thread maps
        void* p = mmap(nullptr, 2 * kPage, PROT_READ, MAP_SHARED, fd, 0);
        while (round.load() % 2)
            std::this_thread::yield();
        if (p != MAP_FAILED) {
            if (request(fd, ASHMEM_GET_SIZE, 0ul) < static_cast<int>(2 * kPage))
                longer++;
            munmap(p, 2 * kPage);
        }
        close(fd);
    }
    stop = true;
    resizer.join();
    EXPECT_EQ(0, longer) << "mappings of " << kRounds << " longer than their region";
}

TEST_F(SimkernelAshmem, PinsOfAMappedRegion)
{
    ASSERT_EQ(0, request(fd, ASHMEM_SET_SIZE, 4 * kPage));
    ashmem_pin all = {0, 0};
    EXPECT_EQ(-EINVAL, request(fd, ASHMEM_UNPIN, &all)) << "not mapped yet";
    void* p = mmap(nullptr, 4 * kPage, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ASSERT_NE(MAP_FAILED, p);
    struct Case {
        const char* what;
        unsigned long request;
        ashmem_pin range;
        int result;
    } cases[] = {
        {"pinned at first", ASHMEM_GET_PIN_STATUS, {0, 0}, ASHMEM_IS_PINNED},
        {"unpin the second page", ASHMEM_UNPIN, {kPage, kPage}, 0},
        {"unpin the third page, which joins it", ASHMEM_UNPIN, {2 * kPage, kPage}, 0},
        {"the first page stays pinned", ASHMEM_GET_PIN_STATUS, {0, kPage}, ASHMEM_IS_PINNED},
        {"the whole region has unpinned pages", ASHMEM_GET_PIN_STATUS, {0, 0}, ASHMEM_IS_UNPINNED},
        {"pin the third page again", ASHMEM_PIN, {2 * kPage, kPage}, ASHMEM_NOT_PURGED},
        {"the third page pinned", ASHMEM_GET_PIN_STATUS, {2 * kPage, kPage}, ASHMEM_IS_PINNED},
        {"the second page still unpinned", ASHMEM_GET_PIN_STATUS, {kPage, kPage}, ASHMEM_IS_UNPINNED},
        {"pin everything", ASHMEM_PIN, {0, 0}, ASHMEM_NOT_PURGED},
        {"all pinned", ASHMEM_GET_PIN_STATUS, {0, 0}, ASHMEM_IS_PINNED},
        {"not page-aligned", ASHMEM_UNPIN, {100, kPage}, -EINVAL},
        {"past the end", ASHMEM_UNPIN, {3 * kPage, 2 * kPage}, -EINVAL},
        {"wrapping", ASHMEM_UNPIN, {kPage, 0xFFFFF000u}, -EINVAL},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.result, request(fd, c.request, &c.range));
    }
    munmap(p, 4 * kPage);
}

// A memfd that a sender dressed as a region, its header past what the driver ever writes (more
// unpinned ranges than a region keeps, a name without its end, a mask of no protection bits),
// is no region: the driver serves it nothing, and reads nothing past its own records. It answers
// as a file that is no region does, which the host says (an emulator's answer may not be ENOTTY).
TEST_F(SimkernelAshmem, ForgedRegionHeaderIsNoRegion)
{
    int plain = memfd_create("plain", MFD_CLOEXEC);
    ASSERT_GE(plain, 0);
    ASSERT_EQ(0, ftruncate(plain, 3 * kPage));
    ashmem_pin all = {0, 0};
    char name[ASHMEM_NAME_LEN + 64] = {};
    const int refused = request(plain, ASHMEM_GET_PIN_STATUS, &all);
    ASSERT_LT(refused, 0);
    close(plain);

    struct Header {
        uint32_t magic = 0x41534D31; // the driver's own, which any sender can read
        uint32_t prot_mask = PROT_READ | PROT_WRITE;
        uint32_t unpinned_count = 0;
        char name[ASHMEM_NAME_LEN] = "forged";
    };
    struct Forgery {
        const char* what;
        void (*forge)(Header&);
    } forgeries[] = {
        {"none: a header the driver writes", nullptr},
        {"too many unpinned ranges", [](Header& h) { h.unpinned_count = 257; }},
        {"far too many unpinned ranges", [](Header& h) { h.unpinned_count = 100000; }},
        {"a name without its end", [](Header& h) { memset(h.name, 'n', sizeof(h.name)); }},
        {"a mask beyond the protection bits", [](Header& h) { h.prot_mask = 0x100 | PROT_READ; }},
    };
    for (const Forgery& f : forgeries) {
        SCOPED_TRACE(f.what);
        Header forged;
        if (f.forge)
            f.forge(forged);
        int memfd = memfd_create(simk::kAshmemFile, MFD_CLOEXEC | MFD_ALLOW_SEALING);
        ASSERT_GE(memfd, 0);
        ASSERT_EQ(static_cast<ssize_t>(sizeof(forged)), pwrite(memfd, &forged, sizeof(forged), 0));
        ASSERT_EQ(0, ftruncate(memfd, 3 * kPage));
        if (!f.forge) {
            // The header is laid out as the driver lays it: it is served, so the rows below
            // change one thing of a header that would be.
            EXPECT_EQ(PROT_READ | PROT_WRITE, request(memfd, ASHMEM_GET_PROT_MASK, 0ul));
            close(memfd);
            continue;
        }
        EXPECT_EQ(refused, request(memfd, ASHMEM_GET_PIN_STATUS, &all));
        EXPECT_EQ(refused, request(memfd, ASHMEM_UNPIN, &all));
        EXPECT_EQ(refused, request(memfd, ASHMEM_GET_NAME, name));
        EXPECT_EQ(refused, request(memfd, ASHMEM_GET_PROT_MASK, 0ul));
        close(memfd);
    }
}

// A region made, mapped and written in one process and received in another that never opened
// it: the receiver sees its size, its bytes, and that it can no longer be resized.
TEST_F(SimkernelAshmem, ReceivedRegionIsTheSame)
{
    int pair[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair));
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(pair[0]);
        int region = open("/dev/ashmem", O_RDWR | O_CLOEXEC);
        if (region < 0 || request(region, ASHMEM_SET_SIZE, 2 * kPage) != 0)
            _exit(1);
        auto* p = static_cast<char*>(mmap(nullptr, 2 * kPage, PROT_READ | PROT_WRITE, MAP_SHARED, region, 0));
        if (p == MAP_FAILED)
            _exit(2);
        strcpy(p + kPage, "from the child");
        native_handle_t* h = native_handle_create(1, 0);
        h->data[0] = region;
        _exit(tavrin_graphics::send_native_handle(pair[1], h) == 0 ? 0 : 3);
    }
    close(pair[1]);
    native_handle_t* h = nullptr;
    ASSERT_EQ(0, tavrin_graphics::recv_native_handle(pair[0], &h));
    int status = -1;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    EXPECT_EQ(0, status);
    int region = h->data[0];
    struct stat st;
    ASSERT_EQ(0, fstat(region, &st));
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(0, st.st_size);
    EXPECT_EQ(static_cast<int>(2 * kPage), request(region, ASHMEM_GET_SIZE, 0ul));
    EXPECT_EQ(-EINVAL, request(region, ASHMEM_SET_SIZE, kPage)) << "mapped in the sender";
    EXPECT_EQ(-1, ftruncate(region, 0));
    EXPECT_EQ(EINVAL, map_error(region, 3 * kPage, PROT_READ));
    auto* p = static_cast<char*>(mmap(nullptr, 2 * kPage, PROT_READ, MAP_SHARED, region, 0));
    ASSERT_NE(MAP_FAILED, p);
    EXPECT_STREQ("from the child", p + kPage);
    munmap(p, 2 * kPage);
    native_handle_close(h);
    native_handle_delete(h);
    close(pair[0]);
}

} // namespace
