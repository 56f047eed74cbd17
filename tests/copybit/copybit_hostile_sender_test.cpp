// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// A compositor blitting a buffer whose sender misbehaves once the handle is sent: it shrinks,
// grows, closes or re-seals its memory, also between the module's check and the render
// library's use. The receiver, a forked process on the simulated board, must survive every
// row with its result, and leave its descriptors and mappings as they were.
#include <board/ashmem.h>
#include <cutils/ashmem.h>
#include <gralloc/gralloc_handle.h>
#include <hardware/copybit.h>
#include <hardware/graphics.h>
#include <render2d/qmx2drender_test.h>

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include "copybit_board.h"
#include "fd_count.h"
#include "native_handle_socket.h"
#include "rect_region.h"

namespace {

constexpr uint32_t kW = 32, kH = 64;     /* pixels */
constexpr uint32_t kBytes = kW * kH * 4; /* bytes, RGBA_8888: two pages */

enum class Memory { kAshmem, kSealedMemfd, kUnsealedMemfd };
enum class Misdeed { kShrink, kGrow, kClose, kSealAgainstWriting };

struct SenderCase {
    const char* name;
    Memory memory;
    Misdeed misdeed;
    bool between_check_and_use; // the misdeed comes once the module has passed the memory on
    bool as_destination;
    int sender_result; // of the misdeed itself: 0, or the errno the kernel refuses it with
    int blit_result;
};

void PrintTo(const SenderCase& c, std::ostream* os)
{
    *os << c.name;
}

// Each row makes sure the receiver's blit neither faults nor reaches memory that is gone, and
// that nothing it mapped or opened outlives the blit: an ashmem region shrunk before its first
// mapping is refused by the module, or by the render library when the shrink comes after the
// module's check; a sealed memfd cannot be resized; a memfd without seals is never drawn; a
// descriptor closed by its sender still holds the memory; memory sealed against writing after
// it was sent is refused as a destination and drawn as a source.
const SenderCase kSenderCases[] = {
    // clang-format off
    {"AshmemShrunk", Memory::kAshmem, Misdeed::kShrink, false, false, 0, -EINVAL},
    {"AshmemShrunkBetweenCheckAndUse", Memory::kAshmem, Misdeed::kShrink, true, false, 0, -EINVAL},
    {"AshmemShrunkUnderTheDestination", Memory::kAshmem, Misdeed::kShrink, true, true, 0, -EINVAL},
    {"AshmemGrown", Memory::kAshmem, Misdeed::kGrow, false, false, 0, 0},
    {"AshmemClosed", Memory::kAshmem, Misdeed::kClose, false, true, 0, 0},
    {"SealedMemfdShrinkRefused", Memory::kSealedMemfd, Misdeed::kShrink, true, true, EPERM, 0},
    {"SealedMemfdGrowRefused", Memory::kSealedMemfd, Misdeed::kGrow, false, false, EPERM, 0},
    {"SealedMemfdClosed", Memory::kSealedMemfd, Misdeed::kClose, true, false, 0, 0},
    {"SealedAgainstWritingAsDestination", Memory::kSealedMemfd, Misdeed::kSealAgainstWriting, false, true, 0, -EINVAL},
    {"SealedAgainstWritingAsSource", Memory::kSealedMemfd, Misdeed::kSealAgainstWriting, false, false, 0, 0},
    {"UnsealedMemfdShrunk", Memory::kUnsealedMemfd, Misdeed::kShrink, false, false, 0, -EINVAL},
    {"UnsealedMemfdShrunkBetweenCheckAndUse", Memory::kUnsealedMemfd, Misdeed::kShrink, true, false, 0, -EINVAL},
    {"UnsealedMemfdGrown", Memory::kUnsealedMemfd, Misdeed::kGrow, false, true, 0, -EINVAL},
    // clang-format on
};

// The sender's memory: an ashmem region of the board, or a memfd the sender made itself,
// sealed against resizing (but not against further seals) or not at all.
int make_memory(Memory memory)
{
    if (memory == Memory::kAshmem)
        return ashmem_create_region("hostile", kBytes);
    int fd = memfd_create("hostile", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0 || ftruncate(fd, kBytes) != 0)
        return -1;
    if (memory == Memory::kSealedMemfd && fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW) != 0)
        return -1;
    return fd;
}

// 0, or the errno the kernel refused the misdeed with.
int misbehave(const SenderCase& c, int* fd)
{
    int r = 0;
    const size_t size = c.misdeed == Misdeed::kGrow ? 2 * kBytes : kBytes / 2;
    switch (c.misdeed) {
    case Misdeed::kShrink:
    case Misdeed::kGrow:
        r = c.memory == Memory::kAshmem ? ioctl(*fd, ASHMEM_SET_SIZE, size) : ftruncate(*fd, static_cast<off_t>(size));
        break;
    case Misdeed::kClose:
        r = close(*fd);
        *fd = -1;
        break;
    case Misdeed::kSealAgainstWriting:
        r = fcntl(*fd, F_ADD_SEALS, F_SEAL_WRITE);
        break;
    }
    return r == 0 ? 0 : errno;
}

int memfd_mappings()
{
    FILE* maps = fopen("/proc/self/maps", "re");
    int n = 0;
    char line[512];
    while (maps && fgets(line, sizeof(line), maps))
        n += strstr(line, "/memfd:") != nullptr;
    if (maps)
        fclose(maps);
    return n;
}

// What the receiver tells the sender at the end.
struct Report {
    int blit_result;
    int fds_left;
    int mappings_left;
};

bool send_byte(int socket, char c)
{
    return send(socket, &c, 1, MSG_NOSIGNAL) == 1;
}

bool await_byte(int socket, char expected)
{
    char c = 0;
    return recv(socket, &c, 1, 0) == 1 && c == expected;
}

struct Receiver {
    copybit_device_t* blitter;
    const SenderCase* c;
    int socket;
};

// Tells the sender the module has checked the memory, and waits until it has misbehaved.
void checked(void* arg)
{
    const auto* r = static_cast<const Receiver*>(arg);
    if (!send_byte(r->socket, 'C') || !await_byte(r->socket, 'D'))
        _exit(4);
}

// The compositor's side: receives the handle, blits it into (or from) a buffer of its own
// once the sender has misbehaved, then lets go of it.
int receive_and_blit(Receiver r)
{
    qmx2d_test::reset();
    const int fds = tavrin_test::open_fd_count(), mappings = memfd_mappings();
    native_handle_t* received = nullptr;
    if (tavrin_graphics::recv_native_handle(r.socket, &received) != 0 || !send_byte(r.socket, 'R') ||
        !await_byte(r.socket, 'G'))
        return 4;
    std::vector<uint32_t> own(kW * kH, 0xFF00FF00u);
    private_handle_t own_handle = *reinterpret_cast<const private_handle_t*>(received);
    own_handle.fd = -1;
    copybit_image_t theirs = {kW, kH, HAL_PIXEL_FORMAT_RGBA_8888, nullptr, received};
    copybit_image_t mine = {kW, kH, HAL_PIXEL_FORMAT_RGBA_8888, own.data(), &own_handle.common};
    if (r.c->between_check_and_use)
        qmx2d_test::set_render_hook(checked, &r);
    RectRegion region({0, 0, static_cast<int>(kW), static_cast<int>(kH)});
    Report report;
    report.blit_result = r.c->as_destination ? r.blitter->blit(r.blitter, &theirs, &mine, &region.region)
                                             : r.blitter->blit(r.blitter, &mine, &theirs, &region.region);
    native_handle_close(received);
    native_handle_delete(received);
    qmx2d_test::reset(); // the render library's kept mappings go too
    report.fds_left = tavrin_test::open_fd_count() - fds;
    report.mappings_left = memfd_mappings() - mappings;
    return send(r.socket, &report, sizeof(report), MSG_NOSIGNAL) == sizeof(report) ? 0 : 4;
}

class CopybitHostileSender : public ::testing::TestWithParam<SenderCase> {
protected:
    static void SetUpTestSuite() { copybit_test::start_board(); }
};

TEST_P(CopybitHostileSender, ReceiverSurvivesWithItsMemoryAsItWas)
{
    const SenderCase& c = GetParam();
    const hw_module_t* module = nullptr;
    hw_device_t* device = nullptr;
    ASSERT_EQ(0, hw_get_module(COPYBIT_HARDWARE_MODULE_ID, &module));
    ASSERT_EQ(0, module->methods->open(module, "copybit", &device));
    auto* blitter = reinterpret_cast<copybit_device_t*>(device);

    int fd = make_memory(c.memory);
    ASSERT_GE(fd, 0);
    private_handle_t handle = {};
    handle.common = {
        static_cast<int>(sizeof(native_handle_t)), private_handle_t::kNumFds, private_handle_t::kNumInts, {}};
    handle.magic = private_handle_t::kHandleMagic;
    handle.fd = fd;
    handle.size = kBytes;
    handle.owner_pid = getpid();

    int sockets[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sockets));
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(sockets[0]);
        close(fd);
        _exit(receive_and_blit({blitter, &c, sockets[1]}));
    }
    close(sockets[1]);
    const int socket = sockets[0];
    ASSERT_EQ(0, tavrin_graphics::send_native_handle(socket, &handle.common));
    EXPECT_TRUE(await_byte(socket, 'R'));
    if (!c.between_check_and_use) {
        EXPECT_EQ(c.sender_result, misbehave(c, &fd));
    }
    EXPECT_TRUE(send_byte(socket, 'G'));
    // Between the check and the use the receiver says 'C', unless the module refused the
    // memory before the render library was reached: then its report comes at once.
    Report report = {1, -1, -1};
    ssize_t got = recv(socket, &report, sizeof(report), 0);
    if (got == 1 && c.between_check_and_use) {
        EXPECT_EQ(c.sender_result, misbehave(c, &fd));
        EXPECT_TRUE(send_byte(socket, 'D'));
        got = recv(socket, &report, sizeof(report), 0);
    }
    EXPECT_EQ(static_cast<ssize_t>(sizeof(report)), got);
    close(socket);
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << (WIFSIGNALED(status) ? std::string("killed by ") + strsignal(WTERMSIG(status))
                                : "exit status " + std::to_string(WEXITSTATUS(status)));
    EXPECT_EQ(c.blit_result, report.blit_result);
    EXPECT_EQ(0, report.fds_left);
    EXPECT_EQ(0, report.mappings_left);
    if (fd >= 0)
        close(fd);
    device->close(device);
}

INSTANTIATE_TEST_SUITE_P(Rows, CopybitHostileSender, ::testing::ValuesIn(kSenderCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
