// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// On the simulated board: a graphics-module buffer stretched, turned, into a framebuffer slot.
#include <gralloc/gralloc_handle.h>
#include <hardware/copybit.h>
#include <hardware/gralloc.h>
#include <hardware/graphics.h>
#include <log/log.h>
#include <render2d/qmx2drender_test.h>

#include "captured_log.h"
#include "copybit_board.h"
#include "descriptor_kinds.h"
#include <gtest/gtest.h>

#include <errno.h>
#include <stdint.h>
#include <string.h>
#include <sys/mman.h>

#include <string>
#include <utility>
#include <vector>

#include "rect_region.h"
#include "shaped_handle.h"

namespace {

constexpr int kScreenW = 320, kScreenH = 480; /* pixels, the simulated panel */
constexpr int kClientW = 240, kClientH = 160; /* pixels, shown turned and doubled */

// A distinct RGB_565 colour for every client pixel.
uint16_t client_colour(int x, int y)
{
    return static_cast<uint16_t>((x & 0x1F) << 11 | (y & 0x3F) << 5 | ((x + y) & 0x1F));
}

// The graphics module's allocation device and a blit device, on the simulated board.
class CopybitBoard : public ::testing::Test {
protected:
    static void SetUpTestSuite() { copybit_test::start_board(); }
    void SetUp() override
    {
        qmx2d_test::reset();
        qmx2d_test::set_mode(qmx2d_test::Mode::kDrawAndRecord);
        ASSERT_EQ(0, hw_get_module(GRALLOC_HARDWARE_MODULE_ID, &gralloc_module));
        ASSERT_EQ(0, hw_get_module(COPYBIT_HARDWARE_MODULE_ID, &copybit_module));
        ASSERT_EQ(0, gralloc_open(gralloc_module, &gpu));
        ASSERT_EQ(0, copybit_module->methods->open(copybit_module, "copybit", &device));
        blitter = reinterpret_cast<copybit_device_t*>(device);
    }
    void TearDown() override
    {
        if (device) {
            EXPECT_EQ(0, device->close(device));
        }
        if (gpu) {
            EXPECT_EQ(0, gralloc_close(gpu));
        }
        qmx2d_test::reset();
    }

    const hw_module_t* gralloc_module = nullptr;
    const hw_module_t* copybit_module = nullptr;
    alloc_device_t* gpu = nullptr;
    hw_device_t* device = nullptr;
    copybit_device_t* blitter = nullptr;
};

// Both buffers are reached the way the 2D engine reaches them, by descriptor and offset.
TEST_F(CopybitBoard, StretchesAClientBufferIntoAFramebufferSlot)
{
    buffer_handle_t client = nullptr, slot = nullptr;
    int client_stride = 0, slot_stride = 0;
    ASSERT_EQ(0, gpu->alloc(gpu, kClientW, kClientH, HAL_PIXEL_FORMAT_RGB_565,
                            GRALLOC_USAGE_HW_2D | GRALLOC_USAGE_SW_WRITE_OFTEN, &client, &client_stride));
    ASSERT_EQ(0,
              gpu->alloc(gpu, kScreenW, kScreenH, HAL_PIXEL_FORMAT_RGB_565, GRALLOC_USAGE_HW_FB, &slot, &slot_stride));
    const auto* client_handle = reinterpret_cast<const private_handle_t*>(client);
    const auto* slot_handle = reinterpret_cast<const private_handle_t*>(slot);
    ASSERT_EQ(private_handle_t::kHandlePmem, client_handle->flags);
    ASSERT_EQ(private_handle_t::kHandleFramebuffer | private_handle_t::kHandlePmem, slot_handle->flags);

    // Drawn by the processor, through the graphics module's lock.
    auto* mapper = reinterpret_cast<const gralloc_module_t*>(gralloc_module);
    void* vaddr = nullptr;
    ASSERT_EQ(0, mapper->lock(mapper, client, GRALLOC_USAGE_SW_WRITE_OFTEN, 0, 0, kClientW, kClientH, &vaddr));
    auto* pixels = static_cast<uint16_t*>(vaddr);
    for (int y = 0; y < kClientH; y++)
        for (int x = 0; x < kClientW; x++)
            pixels[y * client_stride + x] = client_colour(x, y);
    ASSERT_EQ(0, mapper->unlock(mapper, client));

    // No base address: the renderer maps the pmem piece and the display memory itself.
    copybit_image_t src = {static_cast<uint32_t>(client_stride), kClientH, HAL_PIXEL_FORMAT_RGB_565, nullptr,
                           const_cast<native_handle_t*>(client)};
    copybit_image_t dst = {static_cast<uint32_t>(slot_stride), kScreenH, HAL_PIXEL_FORMAT_RGB_565, nullptr,
                           const_cast<native_handle_t*>(slot)};
    const copybit_rect_t dst_rect = {0, 0, kScreenW, kScreenH};
    const copybit_rect_t src_rect = {0, 0, kClientW, kClientH};
    RectRegion region(dst_rect);
    ASSERT_EQ(0, blitter->set_parameter(blitter, COPYBIT_ROTATION_DEG, 90));
    ASSERT_EQ(0, blitter->stretch(blitter, &dst, &src, &dst_rect, &src_rect, &region.region));
    const auto calls = qmx2d_test::render_calls();
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ(2u, calls[0].src.memory_type);
    EXPECT_EQ(1u, calls[0].dst.memory_type);

    // Turned clockwise and doubled: screen pixel (u, v) shows client pixel (v / 2, 159 - u / 2).
    const auto* screen = reinterpret_cast<const uint16_t*>(static_cast<uintptr_t>(slot_handle->base));
    for (int v = 0; v < kScreenH; v += 7)
        for (int u = 0; u < kScreenW; u += 5)
            ASSERT_EQ(client_colour(v / 2, kClientH - 1 - u / 2), screen[v * slot_stride + u]) << u << "," << v;

    EXPECT_EQ(0, gpu->free(gpu, slot));
    EXPECT_EQ(0, gpu->free(gpu, client));
}

// A handle's offset is the sender's claim: moved onto another pmem buffer, or past the display
// memory, it is refused before the engine is called, and the other buffer stays as it was.
TEST_F(CopybitBoard, ForgedOffsetsAreRefused)
{
    constexpr int kW = 64, kH = 64; /* pixels */
    buffer_handle_t first = nullptr, second = nullptr, slot = nullptr;
    int stride = 0, slot_stride = 0;
    for (buffer_handle_t* b : {&first, &second})
        ASSERT_EQ(0, gpu->alloc(gpu, kW, kH, HAL_PIXEL_FORMAT_RGB_565, GRALLOC_USAGE_HW_2D, b, &stride));
    ASSERT_EQ(0,
              gpu->alloc(gpu, kScreenW, kScreenH, HAL_PIXEL_FORMAT_RGB_565, GRALLOC_USAGE_HW_FB, &slot, &slot_stride));
    const auto* first_handle = reinterpret_cast<const private_handle_t*>(first);
    const auto* second_handle = reinterpret_cast<const private_handle_t*>(second);
    ASSERT_NE(first_handle->offset, second_handle->offset);

    // The first buffer's handle claiming the second's memory, as a destination.
    private_handle_t forged = *first_handle;
    forged.offset = second_handle->offset;
    copybit_image_t src = {static_cast<uint32_t>(stride), kH, HAL_PIXEL_FORMAT_RGB_565, nullptr,
                           const_cast<native_handle_t*>(first)};
    copybit_image_t dst = {static_cast<uint32_t>(stride), kH, HAL_PIXEL_FORMAT_RGB_565, nullptr, &forged.common};
    tavrin_test::LogCapture log;
    RectRegion region({0, 0, kW, kH});
    EXPECT_EQ(-EINVAL, blitter->blit(blitter, &dst, &src, &region.region));

    // A slot's handle moved past the end of the display memory.
    private_handle_t beyond = *reinterpret_cast<const private_handle_t*>(slot);
    beyond.offset += beyond.size * 2;
    copybit_image_t screen = {static_cast<uint32_t>(slot_stride), kScreenH, HAL_PIXEL_FORMAT_RGB_565, nullptr,
                              &beyond.common};
    RectRegion whole({0, 0, kScreenW, kScreenH});
    EXPECT_EQ(-EINVAL, blitter->blit(blitter, &screen, &src, &whole.region));
    EXPECT_EQ(0, qmx2d_test::render_calls_count());
    const auto lines = log.lines("copybit");
    ASSERT_EQ(2u, lines.size());
    for (const auto& line : lines)
        EXPECT_NE(std::string::npos, line.text.find("exceeds its memory")) << line.text;

    // The real handles are drawn as they are.
    RectRegion again({0, 0, kW, kH});
    dst.handle = const_cast<native_handle_t*>(second);
    EXPECT_EQ(0, blitter->blit(blitter, &dst, &src, &again.region));
    for (buffer_handle_t b : {slot, second, first})
        EXPECT_EQ(0, gpu->free(gpu, b));
}

// Each kind of descriptor a handle can arrive with, as the source and as the destination of a
// blit by descriptor, whatever kind of memory the handle's flags claim: memory whose size its
// kernel tells and that no holder can shrink is drawn; a memfd without its shrink seal, or a
// descriptor of no memory, is refused before the engine.
class CopybitDescriptorKinds : public CopybitBoard,
                               public ::testing::WithParamInterface<tavrin_test::DescriptorKind> {};

TEST_P(CopybitDescriptorKinds, DrawnOnlyWhenItsMemoryCannotShrink)
{
    constexpr uint32_t kSide = 16, kBytes = kSide * kSide * 4; /* pixels, bytes */
    tavrin_test::KindedDescriptor memory(GetParam(), 2 * 4096);
    ASSERT_GE(memory.fd(), 0);
    private_handle_t handle = tavrin_test::shaped_handle(memory.fd(), kBytes);
    handle.offset = static_cast<int>(memory.start());
    if (memory.holds_memory()) {
        void* p = mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_SHARED, memory.fd(), memory.start());
        ASSERT_NE(MAP_FAILED, p);
        memset(p, 0x3C, kBytes);
        munmap(p, kBytes);
    }
    std::vector<uint8_t> plain(kBytes, 0x3C);
    private_handle_t plain_handle = handle;
    plain_handle.fd = -1;
    plain_handle.offset = 0;
    copybit_image_t by_descriptor = {kSide, kSide, HAL_PIXEL_FORMAT_RGBA_8888, nullptr, &handle.common};
    copybit_image_t at_base = {kSide, kSide, HAL_PIXEL_FORMAT_RGBA_8888, plain.data(), &plain_handle.common};
    for (const auto& [flags, as_destination] :
         {std::pair{0, false}, std::pair{0, true}, std::pair{private_handle_t::kHandleFramebuffer, false},
          std::pair{private_handle_t::kHandlePmem, true}}) {
        SCOPED_TRACE(std::string(as_destination ? "destination" : "source") + ", flags " + std::to_string(flags));
        handle.flags = flags;
        qmx2d_test::reset();
        qmx2d_test::set_mode(qmx2d_test::Mode::kDrawAndRecord);
        tavrin_test::LogCapture log;
        RectRegion region({0, 0, kSide, kSide});
        const int result = as_destination ? blitter->blit(blitter, &by_descriptor, &at_base, &region.region)
                                          : blitter->blit(blitter, &at_base, &by_descriptor, &region.region);
        const auto lines = log.lines("copybit");
        if (memory.holds_memory()) {
            EXPECT_EQ(0, result);
            ASSERT_EQ(1, qmx2d_test::render_calls_count());
            EXPECT_EQ(0, qmx2d_test::render_calls()[0].result);
            EXPECT_TRUE(lines.empty());
            continue;
        }
        EXPECT_EQ(-EINVAL, result);
        EXPECT_EQ(0, qmx2d_test::render_calls_count());
        const std::string line =
            "stretch_copybit::memory behind descriptor " + std::to_string(memory.fd()) +
            (GetParam() == tavrin_test::DescriptorKind::Pipe ? " not known (No such device)" : " can shrink");
        EXPECT_EQ(std::vector<tavrin_test::LogLine>({{ANDROID_LOG_ERROR, "copybit", line}}), lines);
    }
    qmx2d_test::reset();
}

INSTANTIATE_TEST_SUITE_P(Kinds, CopybitDescriptorKinds, ::testing::ValuesIn(tavrin_test::all_descriptor_kinds()),
                         [](const auto& info) { return tavrin_test::kind_name(info.param); });

} // namespace
