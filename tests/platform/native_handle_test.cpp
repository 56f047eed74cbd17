// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// Native handles and ashmem regions.
#include <cutils/ashmem.h>
#include <cutils/native_handle.h>

#include "fd_count.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

TEST(PlatformNativeHandle, CreateCloseDelete)
{
    // Counted before the handle exists, so the later comparison holds however many descriptors the
    // process already had open.
    int before = tavrin_test::open_fd_count();
    native_handle_t* h = native_handle_create(2, 3);
    ASSERT_NE(nullptr, h);
    EXPECT_EQ(12, h->version);
    EXPECT_EQ(2, h->numFds);
    EXPECT_EQ(3, h->numInts);
    // Descriptors fill the first numFds slots and integers the rest: here 0-1 and 2-4. Duplicates
    // are stored because closing the handle closes them, and descriptor 1 itself must stay open.
    h->data[0] = dup(1);
    h->data[1] = dup(1);
    for (int i = 2; i < 5; i++)
        EXPECT_EQ(0, h->data[i]) << "integers start at zero";
    // Close comes before delete because it still needs the descriptors stored in the handle.
    EXPECT_EQ(0, native_handle_close(h));
    EXPECT_EQ(before, tavrin_test::open_fd_count()) << "close closes every descriptor";
    EXPECT_EQ(0, native_handle_delete(h));
}

TEST(PlatformNativeHandle, RefusesBadCountsAndVersions)
{
    EXPECT_EQ(nullptr, native_handle_create(-1, 0));
    EXPECT_EQ(nullptr, native_handle_create(0, -1));
    // This handle lives on the stack, so the delete below must refuse it by its version, 16
    // instead of 12, before freeing anything.
    native_handle_t fake{};
    fake.version = 16;
    EXPECT_EQ(-EINVAL, native_handle_close(&fake));
    EXPECT_EQ(-EINVAL, native_handle_close(nullptr));
    EXPECT_EQ(-EINVAL, native_handle_delete(&fake));
}

// A region is zero-filled, of the asked size, and shared between mappings.
TEST(PlatformAshmem, RegionIsSharedMemoryOfTheGivenSize)
{
    int fd = ashmem_create_region("test-region", 8192);
    ASSERT_GE(fd, 0);
    auto* a = static_cast<unsigned char*>(mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    auto* b = static_cast<unsigned char*>(mmap(nullptr, 8192, PROT_READ, MAP_SHARED, fd, 0));
    ASSERT_NE(MAP_FAILED, a);
    ASSERT_NE(MAP_FAILED, b);
    // Index 8191 is the last byte of the 8192, so this and the write below reach the region's very
    // end.
    EXPECT_EQ(0, b[8191]);
    a[8191] = 0x5a;
    EXPECT_EQ(0x5a, b[8191]);
    EXPECT_EQ(8192, lseek(fd, 0, SEEK_END));
    EXPECT_NE(0, fcntl(fd, F_GETFD) & FD_CLOEXEC);
    munmap(a, 8192);
    munmap(b, 8192);
    close(fd);
}

} // namespace
