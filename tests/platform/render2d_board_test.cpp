// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// The render library over the simulated board's devices: what a device's descriptor reaches is
// what its driver says it holds, whatever the library has kept from other descriptors.
#include <board/pmem.h>
#include <hardware/graphics.h>
#include <render2d/qmx2drender.h>
#include <render2d/qmx2drender_test.h>
#include <simkernel/pmem.h>
#include <simkernel/simkernel.h>

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// Two pmem files over one memory, each holding its own region: the first [0, 4096), the
// second [8192, 12288). Every pmem file is the same file to fstat, so only the driver tells
// what each may reach: the second's image at offset 0 lies in the first's region, not its own.
TEST(PlatformRender2DBoard, PmemFileReachesOnlyItsOwnRegion)
{
    simk::reset();
    simk::configure_pmem({64 * 1024});
    qmx2d_test::reset();
    const int master = open("/dev/pmem", O_RDWR | O_CLOEXEC);
    ASSERT_GE(master, 0);
    void* whole = mmap(nullptr, 64 * 1024, PROT_READ | PROT_WRITE, MAP_SHARED, master, 0);
    ASSERT_NE(MAP_FAILED, whole);
    int files[2];
    const pmem_region regions[2] = {{0, 4096}, {8192, 4096}};
    for (int i = 0; i < 2; i++) {
        files[i] = open("/dev/pmem", O_RDWR | O_CLOEXEC);
        ASSERT_GE(files[i], 0);
        ASSERT_EQ(0, ioctl(files[i], PMEM_CONNECT, master));
        pmem_region r = regions[i];
        ASSERT_EQ(0, ioctl(files[i], PMEM_MAP, &r));
    }
    uint32_t pixels[4] = {};
    const _qmx_img dst = {
        2, 2, HAL_PIXEL_FORMAT_RGBA_8888, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pixels)), 0, -1, 0};
    const _qmx_rect rect = {0, 0, 2, 2};
    Qmx2DRender* engine = Qmx2DRender::Get2DRender();
    engine->SetFlags(255, 0);
    const _qmx_img first = {2, 2, HAL_PIXEL_FORMAT_RGBA_8888, 0, 0, files[0], 1};
    const _qmx_img second_outside = {2, 2, HAL_PIXEL_FORMAT_RGBA_8888, 0, 0, files[1], 1};
    const _qmx_img second = {2, 2, HAL_PIXEL_FORMAT_RGBA_8888, 0, 8192, files[1], 1};
    EXPECT_EQ(-EINVAL, engine->Render(&second_outside, &rect, &dst, &rect)) << "nothing kept yet";
    ASSERT_EQ(0, engine->Render(&first, &rect, &dst, &rect));
    EXPECT_EQ(-EINVAL, engine->Render(&second_outside, &rect, &dst, &rect)) << "the first's mapping kept";
    EXPECT_EQ(0, engine->Render(&second, &rect, &dst, &rect));
    qmx2d_test::reset();
    for (int fd : files)
        close(fd);
    munmap(whole, 64 * 1024);
    close(master);
}

} // namespace
