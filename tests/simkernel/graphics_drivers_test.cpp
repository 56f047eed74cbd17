// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// The simulated pmem and framebuffer drivers the graphics module runs on: the checks they
// make, what they record, vertical sync pacing and the screen snapshot.
#include <board/pmem.h>
#include <simkernel/framebuffer.h>
#include <simkernel/pmem.h>
#include <simkernel/simkernel.h>

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <png.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <vector>

namespace {

int request(int fd, unsigned long number, void* arg)
{
    return ioctl(fd, number, arg) < 0 ? -errno : 0;
}

class SimkernelPmem : public ::testing::Test {
protected:
    void SetUp() override
    {
        simk::reset();
        simk::configure_pmem({64 * 1024});
        master = open("/dev/pmem", O_RDWR | O_CLOEXEC);
        sub = open("/dev/pmem", O_RDWR | O_CLOEXEC);
        ASSERT_GE(master, 0);
        ASSERT_GE(sub, 0);
    }
    void TearDown() override
    {
        close(master);
        close(sub);
    }
    int master = -1, sub = -1;
};

TEST_F(SimkernelPmem, ConnectedSubBufferShowsTheMastersMemory)
{
    pmem_region total = {0, 0};
    ASSERT_EQ(0, request(master, PMEM_GET_TOTAL_SIZE, &total));
    EXPECT_EQ(64u * 1024, total.len);
    auto* m = static_cast<char*>(mmap(nullptr, 65536, PROT_READ | PROT_WRITE, MAP_SHARED, master, 0));
    ASSERT_NE(MAP_FAILED, m);
    ASSERT_EQ(0, ioctl(sub, PMEM_CONNECT, master));
    pmem_region r = {8192, 4096};
    ASSERT_EQ(0, request(sub, PMEM_MAP, &r));
    m[8192] = 'x';
    auto* s = static_cast<char*>(mmap(nullptr, 12288, PROT_READ, MAP_SHARED, sub, 0));
    ASSERT_NE(MAP_FAILED, s);
    EXPECT_EQ('x', s[8192]);
    EXPECT_EQ((std::vector<simk::PmemRange>{{8192, 4096}}), simk::pmem_reading().mapped);
    int copy = dup(sub);
    EXPECT_EQ(0, request(copy, PMEM_UNMAP, &r)) << "a duplicate is the same file";
    EXPECT_TRUE(simk::pmem_reading().mapped.empty());
    close(copy);
    munmap(s, 12288);
    munmap(m, 65536);
}

// Device files: fstat tells a character device and no size (only their drivers tell what
// they hold), and they are neither truncated nor sealed: the region keeps its size under every
// mapping of it.
TEST_F(SimkernelPmem, DeviceFilesAreNotTruncated)
{
    int fb = open("/dev/graphics/fb0", O_RDWR | O_CLOEXEC);
    ASSERT_GE(fb, 0);
    for (int fd : {master, fb}) {
        SCOPED_TRACE(fd == fb ? "fb0" : "pmem");
        struct stat64 st;
        ASSERT_EQ(0, fstat64(fd, &st));
        EXPECT_TRUE(S_ISCHR(st.st_mode));
        EXPECT_EQ(0, st.st_size);
        const auto refused = [](int result) { return result == -1 && errno == EINVAL; };
        EXPECT_TRUE(refused(ftruncate(fd, 0)));
        EXPECT_TRUE(refused(fcntl(fd, F_GET_SEALS))) << "a device takes no seals";
        EXPECT_TRUE(refused(fcntl(fd, F_ADD_SEALS, F_SEAL_WRITE)));
    }
    pmem_region total = {0, 0};
    ASSERT_EQ(0, request(master, PMEM_GET_TOTAL_SIZE, &total));
    EXPECT_EQ(64u * 1024, total.len);
    close(fb);
}

// A descriptor is known from its open: where its file position stands, or whether it is a
// duplicate, changes nothing of which file it is.
TEST_F(SimkernelPmem, DescriptorsAreKnownFromTheirOpen)
{
    ASSERT_EQ(12345, lseek(master, 12345, SEEK_SET));
    pmem_region total = {0, 0};
    EXPECT_EQ(0, request(master, PMEM_GET_TOTAL_SIZE, &total));
    int copy = dup(master);
    ASSERT_GE(copy, 0);
    ASSERT_EQ(0, lseek(copy, 0, SEEK_SET));
    EXPECT_EQ(0, ioctl(sub, PMEM_CONNECT, copy)) << "connected to the master through its duplicate";
    close(copy);
    pmem_region r = {4096, 4096};
    EXPECT_EQ(0, request(sub, PMEM_MAP, &r));
}

// Each refusal a driver makes, so that a module that gets the protocol wrong fails here too.
TEST_F(SimkernelPmem, RefusesWhatADriverWould)
{
    pmem_region r = {0, 4096};
    EXPECT_EQ(-EINVAL, request(sub, PMEM_MAP, &r)) << "map before connect";
    ASSERT_EQ(0, ioctl(sub, PMEM_CONNECT, master));
    EXPECT_EQ(-EINVAL, ioctl(sub, PMEM_CONNECT, master) < 0 ? -errno : 0) << "connect twice";
    int third = open("/dev/pmem", O_RDWR | O_CLOEXEC);
    EXPECT_EQ(-EINVAL, ioctl(third, PMEM_CONNECT, sub) < 0 ? -errno : 0) << "connect to a sub-buffer";
    EXPECT_EQ(-EINVAL, ioctl(third, PMEM_CONNECT, 0) < 0 ? -errno : 0) << "connect to a foreign file";
    close(third);
    struct {
        const char* what;
        pmem_region r;
    } bad[] = {{"beyond the end", {61440, 8192}}, {"unaligned", {100, 4096}}, {"empty", {4096, 0}}};
    for (auto& b : bad)
        EXPECT_EQ(-EINVAL, request(sub, PMEM_MAP, &b.r)) << b.what;
    EXPECT_EQ(-EINVAL, request(sub, PMEM_UNMAP, &r)) << "unmap what was not mapped";
    const unsigned long not_a_pmem_request = PMEM_UNMAP | 0x90; // of the driver's type, not one it serves
    EXPECT_EQ(-ENOTTY, request(sub, not_a_pmem_request, &r));
    EXPECT_EQ(3, simk::pmem_reading().opens);
}

class SimkernelFramebuffer : public ::testing::Test {
protected:
    void SetUp() override
    {
        simk::reset();
        fd = open("/dev/graphics/fb0", O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(0, request(fd, FBIOGET_VSCREENINFO, &var));
    }
    void TearDown() override { close(fd); }
    int fd = -1;
    fb_var_screeninfo var = {};
};

// The panel keeps its mode and grants its own virtual height, whatever is asked.
TEST_F(SimkernelFramebuffer, SettingGrantsTheConfiguredVirtualHeight)
{
    fb_var_screeninfo asked = var;
    asked.yres_virtual = 4 * var.yres;
    ASSERT_EQ(0, request(fd, FBIOPUT_VSCREENINFO, &asked));
    EXPECT_EQ(960u, asked.yres_virtual);
    asked.xres = 640;
    EXPECT_EQ(-EINVAL, request(fd, FBIOPUT_VSCREENINFO, &asked));
    fb_fix_screeninfo fix;
    ASSERT_EQ(0, request(fd, FBIOGET_FSCREENINFO, &fix));
    EXPECT_EQ(640u, fix.line_length);
    EXPECT_EQ(640u * 960, fix.smem_len);
}

TEST_F(SimkernelFramebuffer, PanChecksTheOffsetAndRecordsIt)
{
    var.yoffset = 480;
    var.activate = FB_ACTIVATE_VBL;
    ASSERT_EQ(0, request(fd, FBIOPAN_DISPLAY, &var));
    var.yoffset = 481;
    EXPECT_EQ(-EINVAL, request(fd, FBIOPAN_DISPLAY, &var)) << "past the virtual height";
    simk::FramebufferReading r = simk::framebuffer_reading();
    EXPECT_EQ(480u, r.yoffset);
    EXPECT_EQ(static_cast<uint32_t>(FB_ACTIVATE_VBL), r.activate);
    EXPECT_EQ(1, r.pans);
}

// Waits are counted; with a refresh set, each returns at a vertical blank (a lower bound
// only: the pace is what is checked, not the machine's speed).
TEST_F(SimkernelFramebuffer, VsyncWaitsArePacedToTheRefresh)
{
    uint32_t crtc = 0;
    ASSERT_EQ(0, request(fd, FBIO_WAITFORVSYNC, &crtc));
    EXPECT_EQ(1, simk::framebuffer_reading().vsync_waits);
    crtc = 1;
    EXPECT_EQ(-ENODEV, request(fd, FBIO_WAITFORVSYNC, &crtc));

    simk::FramebufferConfig c;
    c.refresh_hz = 20;
    simk::configure_framebuffer(c);
    close(fd);
    fd = open("/dev/fb0", O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    timespec start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    crtc = 0;
    for (int i = 0; i < 3; i++)
        ASSERT_EQ(0, request(fd, FBIO_WAITFORVSYNC, &crtc));
    clock_gettime(CLOCK_MONOTONIC, &end);
    long long ms = (end.tv_sec - start.tv_sec) * 1000LL + (end.tv_nsec - start.tv_nsec) / 1000000;
    EXPECT_GE(ms, 100) << "three blanks at 20 Hz span at least two periods";
    EXPECT_EQ(3, simk::framebuffer_reading().vsync_waits);
}

TEST_F(SimkernelFramebuffer, MissingNodesDoNotOpen)
{
    simk::FramebufferConfig c;
    c.graphics_node = false;
    simk::configure_framebuffer(c);
    errno = 0;
    EXPECT_EQ(-1, open("/dev/graphics/fb0", O_RDWR));
    EXPECT_EQ(ENOENT, errno);
    int legacy = open("/dev/fb0", O_RDWR | O_CLOEXEC);
    EXPECT_GE(legacy, 0);
    close(legacy);
}

// The snapshot shows the screen at the pan offset, with the panel's colour layout decoded.
TEST_F(SimkernelFramebuffer, SnapshotShowsThePannedScreen)
{
    auto* mem = static_cast<uint16_t*>(mmap(nullptr, 640 * 960, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    ASSERT_NE(MAP_FAILED, mem);
    for (int i = 0; i < 320 * 480; i++) {
        mem[i] = 0x001F;             // first screen blue
        mem[320 * 480 + i] = 0xF800; // second screen red
    }
    mem[320 * 480 + 320 + 1] = 0x07E0; // (1, 1) of the second screen green
    munmap(mem, 640 * 960);
    var.yoffset = 480;
    ASSERT_EQ(0, request(fd, FBIOPAN_DISPLAY, &var));

    char path[] = "/tmp/fb-snapshot-XXXXXX";
    int tmp = mkstemp(path);
    ASSERT_GE(tmp, 0);
    close(tmp);
    ASSERT_EQ(0, simk::framebuffer_write_png(path));

    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, path));
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr));
    unlink(path);
    EXPECT_EQ(320u, image.width);
    EXPECT_EQ(480u, image.height);
    auto pixel = [&](int x, int y) {
        const uint8_t* p = &rgb[(static_cast<size_t>(y) * 320 + x) * 3];
        return std::vector<int>{p[0], p[1], p[2]};
    };
    EXPECT_EQ((std::vector<int>{255, 0, 0}), pixel(0, 0));
    EXPECT_EQ((std::vector<int>{0, 255, 0}), pixel(1, 1));
    EXPECT_EQ((std::vector<int>{255, 0, 0}), pixel(319, 479));
}

} // namespace
