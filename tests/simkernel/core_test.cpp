// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// The simulated kernel's core: pass-through, faults of every call it serves or interposes,
// the record of calls, and its own descriptors kept off the standard ones.
#include <simkernel/input.h>
#include <simkernel/simkernel.h>

#include <gtest/gtest.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <board/ashmem.h>
#include <board/pmem.h>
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

// Each call fails once with the fault's errno, and works again after it.
TEST_F(SimkernelCore, EveryCallCanBeFailed)
{
    int device = open(simk::input::path_of("compass").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(device, 0);
    int region = ashmem_create_region("r", 4096);
    ASSERT_GE(region, 0);
    const simk::input::Event wake = {0, 0, EV_SYN, SYN_CONFIG, 0};
    struct Case {
        simk::Call fault;
        std::function<bool()> call; // true when it succeeded
    };
    const Case cases[] = {
        // clang-format off
        {{"write", "input"}, [&] { return write(device, &wake, sizeof(wake)) == 16; }},
        {{"read", "input"}, [&] { simk::input::Event e; return read(device, &e, sizeof(e)) == 16; }},
        {{"poll", "input"}, [&] { pollfd p = {device, POLLIN, 0}; return poll(&p, 1, 0) >= 0; }},
        {{"dup", "input"}, [&] { int d = dup(device); return d >= 0 && close(d) == 0; }},
        {{"dup2", "input"}, [&] { int d = dup2(device, 100); return d == 100 && close(d) == 0; }},
        {{"dup3", "input"}, [&] { int d = dup3(device, 100, O_CLOEXEC); return d == 100 && close(d) == 0; }},
        {{"fcntl", "input", F_DUPFD_CLOEXEC}, [&] {
             int d = fcntl(device, F_DUPFD_CLOEXEC, 0);
             if (d < 0)
                 return false;
             char name[80];
             bool ok = ioctl(d, EVIOCGNAME(79), name) == 8; // a request on the copy reaches the driver
             return close(d) == 0 && ok;
         }},
        {{"fcntl", "-", F_SETFD}, [] {
             int fd = memfd_create("v", 0);
             bool ok = fcntl(fd, F_SETFD, FD_CLOEXEC) == 0;
             close(fd);
             return ok;
         }},
        {{"ioctl", "input", EVIOCGVERSION}, [&] { int v; return ioctl(device, EVIOCGVERSION, &v) == 0; }},
        {{"opendir", "/dev/input"}, [] { DIR* d = opendir("/dev/input"); return d && closedir(d) == 0; }},
        {{"memfd_create", "t"}, [] { int fd = memfd_create("t", MFD_CLOEXEC); return fd >= 0 && close(fd) == 0; }},
        {{"open", "/dev/ashmem"}, [] { int fd = ashmem_create_region("t", 4096); return fd >= 0 && close(fd) == 0; }},
        {{"ioctl", "ashmem", ASHMEM_GET_SIZE}, [&] { return ioctl(region, ASHMEM_GET_SIZE) == 4096; }},
        {{"mmap", "ashmem"}, [&] {
             void* p = mmap(nullptr, 4096, PROT_READ, MAP_SHARED, region, 0);
             return p != MAP_FAILED && munmap(p, 4096) == 0;
         }},
        {{"ftruncate", "-"}, [] {
             int fd = memfd_create("u", MFD_CLOEXEC);
             bool ok = ftruncate(fd, 4096) == 0;
             close(fd);
             return ok;
         }},
        {{"socket", ""}, [] { int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0); return fd >= 0 && close(fd) == 0; }},
        {{"socketpair", ""}, [] {
             int p[2];
             return socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, p) == 0 && close(p[0]) == 0 && close(p[1]) == 0;
         }},
        // clang-format on
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault.call);
        simk::fail(c.fault, EIO);
        errno = 0;
        EXPECT_FALSE(c.call());
        EXPECT_EQ(EIO, errno);
        EXPECT_EQ(0, simk::faults_pending());
        EXPECT_TRUE(c.call()) << "only once";
    }
    // A failed close has closed all the same, as the kernel's does.
    simk::fail({"close", "input"}, EIO);
    errno = 0;
    EXPECT_EQ(-1, close(device));
    EXPECT_EQ(EIO, errno);
    EXPECT_EQ(-1, fcntl(device, F_GETFD));
    EXPECT_EQ(0, simk::input::open_count("compass")) << "the driver forgot the file";
    close(region);
}

// Skip n, fail m; a target names the driver, "*" any; an ioctl fault may name its request.
TEST_F(SimkernelCore, FaultsSkipThenFailTheCallsTheyName)
{
    int device = open(simk::input::path_of("compass").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(device, 0);
    simk::fail({"dup", "*"}, EMFILE, 2, 1);
    simk::fail({"dup", "pmem"}, ENOMEM, simk::kForever);
    std::vector<int> results;
    for (int i = 0; i < 4; i++) {
        int d = dup(device);
        results.push_back(d < 0 ? -errno : 0);
        if (d >= 0)
            close(d);
    }
    EXPECT_EQ((std::vector<int>{0, -EMFILE, -EMFILE, 0}), results);
    EXPECT_EQ(1, simk::faults_pending()) << "the one for ever stays";
    simk::clear_faults();
    char name[80];
    simk::fail_ioctl(EVIOCGVERSION, ENOTTY);
    EXPECT_EQ(8, ioctl(device, EVIOCGNAME(79), name)) << "another request passes";
    close(device);
}

// The record lists the calls in order; occurrence() gives the skip that hits one of them.
TEST_F(SimkernelCore, RecordsTheCallsItServes)
{
    const std::string path = simk::input::path_of("compass");
    simk::start_recording();
    int device = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    char name[80];
    ioctl(device, EVIOCGNAME(79), name);
    int copy = dup(device);
    int other = fcntl(device, F_DUPFD_CLOEXEC, 0);
    close(device);
    close(copy);
    close(other);
    std::vector<simk::Call> calls = simk::stop_recording();
    const std::vector<simk::Call> expected = {{"open", path},     {"ioctl", "input", EVIOCGNAME(79)},
                                              {"dup", "input"},   {"fcntl", "input", F_DUPFD_CLOEXEC},
                                              {"close", "input"}, {"close", "input"},
                                              {"close", "input"}};
    EXPECT_EQ(expected, calls);
    EXPECT_EQ(2, simk::occurrence(calls, 6));
    EXPECT_EQ(0, simk::occurrence(calls, 4));
    EXPECT_TRUE(simk::stop_recording().empty()) << "recording stopped";
}

// A program started with its standard descriptors closed: the kernel's own memory and socket
// ends go elsewhere, and only what the program opens takes 0-2.
TEST_F(SimkernelCore, OwnDescriptorsStayOffTheStandardOnes)
{
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        for (int fd = 0; fd <= 2; fd++)
            close(fd);
        simk::reset();
        int free_before = 0;
        for (int fd = 0; fd <= 2; fd++)
            free_before += fcntl(fd, F_GETFD) == -1;
        int device = open(simk::input::path_of("compass").c_str(), O_RDONLY | O_CLOEXEC);
        int fb = open("/dev/graphics/fb0", O_RDWR | O_CLOEXEC);
        int free_after = fcntl(2, F_GETFD) == -1;
        _exit(free_before == 3 && device == 0 && fb == 1 && free_after ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

} // namespace

// A child forked while another thread is inside the kernel finds its locks free: each child
// opens and maps a device and exits at once, or is found hung.
TEST_F(SimkernelCore, ForkWhileAnotherThreadIsInside)
{
    std::atomic<bool> stop{false};
    std::thread busy([&] {
        while (!stop) {
            int fd = open("/dev/pmem", O_RDWR | O_CLOEXEC);
            pmem_region total = {0, 0};
            ioctl(fd, PMEM_GET_TOTAL_SIZE, &total);
            close(fd);
        }
    });
    int hung = 0;
    for (int i = 0; i < 100 && !hung; i++) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int fd = open("/dev/pmem", O_RDWR | O_CLOEXEC);
            _exit(fd >= 0 && close(fd) == 0 ? 0 : 1);
        }
        int status = -1;
        pid_t done = 0;
        for (int wait_ms = 0; wait_ms < 2000 && done == 0; wait_ms++) {
            done = waitpid(pid, &status, WNOHANG);
            if (done == 0)
                usleep(1000);
        }
        if (done == 0) {
            hung++;
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        } else {
            EXPECT_EQ(0, status);
        }
    }
    stop = true;
    busy.join();
    EXPECT_EQ(0, hung);
}
