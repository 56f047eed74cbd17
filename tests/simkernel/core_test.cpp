// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// The simulated kernel's core: pass-through, open faults, counting.
#include <simkernel/simkernel.h>

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cutils/ashmem.h>

namespace {

class SimkernelCore : public ::testing::Test {
protected:
    void SetUp() override { simk::reset(); }
};

// A path no driver serves reaches the real file system, faults aside.
TEST_F(SimkernelCore, OpenFaultFailsThenPassesThrough)
{
    simk::fail_open("/dev/null", EACCES, 1, 1);
    int first = open("/dev/null", O_RDONLY);
    ASSERT_GE(first, 0) << "the skipped call passes";
    close(first);
    errno = 0;
    EXPECT_EQ(-1, open("/dev/null", O_RDONLY));
    EXPECT_EQ(EACCES, errno);
    int third = open("/dev/null", O_RDONLY);
    EXPECT_GE(third, 0) << "a fault of count 1 fires once";
    close(third);
    EXPECT_EQ(3, simk::open_count("/dev/null"));
}

// A mapping fault on any descriptor fails mmap with its errno, then clears.
TEST_F(SimkernelCore, MmapFaultOnAnyDescriptor)
{
    int fd = ashmem_create_region("t", 4096);
    ASSERT_GE(fd, 0);
    simk::fail_mmap("*", ENOMEM);
    errno = 0;
    EXPECT_EQ(MAP_FAILED, mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0));
    EXPECT_EQ(ENOMEM, errno);
    void* p = mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0);
    EXPECT_NE(MAP_FAILED, p);
    munmap(p, 4096);
    close(fd);
}

} // namespace
