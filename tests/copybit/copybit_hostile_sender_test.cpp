// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// The hostile sender table of the blit module: a sender that turns on its memory once its
// handle is sent, between the module's check of that memory and the render library's use of
// it, against a forked receiver that blits from the buffer or into it. The receiver survives
// every row, its memory and descriptors back where they were; the platform's region is drawn,
// memory its sender can still shrink is refused before the render library sees it.
#include "copybit_board.h"
#include "hostile_sender.h"
#include "native_handle_socket.h"
#include "rect_region.h"
#include "shaped_handle.h"
#include "socket_child.h"

#include <cutils/native_handle.h>
#include <gralloc/gralloc_handle.h>
#include <hardware/copybit.h>
#include <hardware/graphics.h>
#include <render2d/qmx2drender_test.h>

#include <gtest/gtest.h>

#include <errno.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using tavrin_test::HostileAct;
using tavrin_test::SenderMemory;

constexpr uint32_t kW = 32, kH = 64;     /* pixels */
constexpr uint32_t kBytes = kW * kH * 4; /* bytes, RGBA_8888: two pages */

struct Row {
    std::string name;
    tavrin_test::HostileRow sender; // its memory, and what it does to it once the handle is sent
    bool into;                      // the receiver blits into the buffer, not from it
    int result;                     // the receiver's blit
};

void PrintTo(const Row& row, std::ostream* os)
{
    *os << row.name;
}

// Each row makes sure the receiver's blit neither faults nor reaches memory that is gone, and
// that nothing it mapped or opened outlives the blit: the board's region cannot be sealed by
// its holders and is drawn, also grown; shrunk by its driver before its first mapping, it is
// refused by the render library, which asks the size again; a memfd without seals is refused
// by the module whatever its sender does to it later.
std::vector<Row> rows()
{
    std::vector<Row> all;
    for (bool into : {false, true}) {
        const std::string use = into ? "BlitInto" : "BlitFrom";
        for (const tavrin_test::HostileRow& r : tavrin_test::all_hostile_rows())
            all.push_back({tavrin_test::row_name(r) + use, r, into,
                           r.memory == SenderMemory::Ashmem && r.act != HostileAct::Shrink ? 0 : -EINVAL});
    }
    return all;
}

// What the receiver tells the sender at the end.
struct Report {
    int blit_result;
    bool footprint_kept;
};

struct Receiver {
    copybit_device_t* blitter;
    bool into;
    int socket;
    bool told = false;
};

// Between the module's check and the render library's use: the sender acts now.
void checked(void* arg)
{
    auto* r = static_cast<Receiver*>(arg);
    if (r->told)
        return;
    r->told = true;
    if (!tavrin_test::tell_checked(r->socket) || !tavrin_test::await_acted(r->socket))
        _exit(4);
}

// The compositor's side: takes the handle in, blits from it or into a buffer of its own, then
// lets go of it.
int receive_and_blit(Receiver r)
{
    qmx2d_test::reset();
    const tavrin_test::ReceiverFootprint before = tavrin_test::receiver_footprint();
    native_handle_t* received = nullptr;
    if (tavrin_graphics::recv_native_handle(r.socket, &received) != 0)
        return 4;
    std::vector<uint32_t> own(kW * kH, 0xFF00FF00u);
    private_handle_t own_handle = *reinterpret_cast<const private_handle_t*>(received);
    own_handle.fd = -1;
    copybit_image_t theirs = {kW, kH, HAL_PIXEL_FORMAT_RGBA_8888, nullptr, received};
    copybit_image_t mine = {kW, kH, HAL_PIXEL_FORMAT_RGBA_8888, own.data(), &own_handle.common};
    qmx2d_test::set_render_hook(checked, &r);
    RectRegion region({0, 0, static_cast<int>(kW), static_cast<int>(kH)});
    Report report = {};
    report.blit_result = r.into ? r.blitter->blit(r.blitter, &theirs, &mine, &region.region)
                                : r.blitter->blit(r.blitter, &mine, &theirs, &region.region);
    // Refused before the render library was reached: the sender acts all the same.
    checked(&r);
    native_handle_close(received);
    native_handle_delete(received);
    qmx2d_test::reset(); // the render library's kept mappings go too
    report.footprint_kept = tavrin_test::receiver_footprint() == before;
    return tavrin_test::send_bytes(r.socket, &report, sizeof(report)) ? 0 : 4;
}

class CopybitHostileSender : public ::testing::TestWithParam<Row> {
protected:
    static void SetUpTestSuite() { copybit_test::start_board(); }
    void SetUp() override
    {
        const hw_module_t* module = nullptr;
        ASSERT_EQ(0, hw_get_module(COPYBIT_HARDWARE_MODULE_ID, &module));
        ASSERT_EQ(0, module->methods->open(module, "copybit", &device_));
    }
    void TearDown() override
    {
        if (device_) {
            EXPECT_EQ(0, device_->close(device_));
        }
    }

    hw_device_t* device_ = nullptr;
};

TEST_P(CopybitHostileSender, ReceiverSurvivesWithItsMemoryAsItWas)
{
    const Row& row = GetParam();
    int fd = tavrin_test::make_sender_memory(row.sender.memory, kBytes);
    ASSERT_GE(fd, 0);
    private_handle_t handle = tavrin_test::shaped_handle(fd, kBytes);
    handle.owner_pid = getpid();

    auto* blitter = reinterpret_cast<copybit_device_t*>(device_);
    tavrin_test::SocketChild child([&](int socket) { return receive_and_blit({blitter, row.into, socket}); });
    ASSERT_TRUE(child.started());
    ASSERT_EQ(0, tavrin_graphics::send_native_handle(child.socket(), &handle.common));
    ASSERT_TRUE(tavrin_test::await_checked(child.socket()));
    tavrin_test::act_on(row.sender.memory, row.sender.act, fd, kBytes);
    if (row.sender.act == HostileAct::Close)
        fd = -1;
    ASSERT_TRUE(tavrin_test::tell_acted(child.socket()));
    Report report = {1, false};
    EXPECT_TRUE(tavrin_test::recv_bytes(child.socket(), &report, sizeof(report)));
    EXPECT_EQ(0, child.wait()) << "135 is SIGBUS";
    EXPECT_EQ(row.result, report.blit_result);
    EXPECT_TRUE(report.footprint_kept);
    if (fd >= 0)
        close(fd);
}

INSTANTIATE_TEST_SUITE_P(Rows, CopybitHostileSender, ::testing::ValuesIn(rows()),
                         [](const auto& info) { return info.param.name; });

} // namespace
