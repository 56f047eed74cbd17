// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// The path of one frame: a buffer allocated here, drawn by a forked client that received it
// over a Unix socket, stretched turned into a framebuffer slot by the blit module, posted by
// page flip and checked pixel by pixel on the shown screen, then everything freed.
#include "gralloc_fixture.h"
#include "native_handle_socket.h"
#include "rect_region.h"
#include "socket_child.h"

#include <hardware/copybit.h>
#include <hardware/graphics.h>
#include <simkernel/framebuffer.h>
#include <simkernel/pmem.h>

#include <png.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace gralloc_test {
namespace {

using tavrin_test::SocketChild;

constexpr int kScreenW = 320, kScreenH = 480; /* px, the simulated panel */
constexpr int kClientW = 240, kClientH = 160; /* px, shown turned and doubled */

// A distinct RGB 565 colour for every client pixel.
uint16_t client_colour(int x, int y)
{
    return static_cast<uint16_t>((x & 0x1F) << 11 | (y & 0x3F) << 5 | ((x + y) & 0x1F));
}

// The 8-bit RGB a 5- or 6-bit channel is shown as.
uint8_t widen(uint32_t value, uint32_t max)
{
    return static_cast<uint8_t>((value * 255u + max / 2) / max);
}

// The client: take the buffer in, draw, let it go. The exit status names the failed step.
int client(gralloc_module_t* mapper, int socket)
{
    native_handle_t* h = nullptr;
    if (tavrin_graphics::recv_native_handle(socket, &h) != 0)
        return 10;
    if (mapper->registerBuffer(mapper, h) != 0)
        return 11;
    void* vaddr = nullptr;
    if (mapper->lock(mapper, h, GRALLOC_USAGE_SW_WRITE_OFTEN, 0, 0, kClientW, kClientH, &vaddr) != 0)
        return 12;
    auto* pixels = static_cast<uint16_t*>(vaddr);
    for (int y = 0; y < kClientH; y++)
        for (int x = 0; x < kClientW; x++)
            pixels[y * kClientW + x] = client_colour(x, y);
    if (mapper->unlock(mapper, h) != 0 || mapper->unregisterBuffer(mapper, h) != 0)
        return 13;
    native_handle_close(h);
    native_handle_delete(h);
    return 0;
}

// The shown screen, as the display's snapshot file holds it (RGB, 3 bytes a pixel).
std::vector<uint8_t> shown_screen()
{
    char path[] = "/tmp/frame-path-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0)
        return {};
    close(fd);
    std::vector<uint8_t> rgb;
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    if (simk::framebuffer_write_png(path) == 0 && png_image_begin_read_from_file(&image, path)) {
        image.format = PNG_FORMAT_RGB;
        rgb.resize(PNG_IMAGE_SIZE(image));
        if (image.width != kScreenW || image.height != kScreenH ||
            !png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr))
            rgb.clear();
    }
    png_image_free(&image);
    unlink(path);
    return rgb;
}

using GrallocFramePath = Board;

TEST_F(GrallocFramePath, ClientFrameIsShownTurnedAndScaled)
{
    gralloc_module_t* mapper = &module->base;
    hw_device_t* device = nullptr;
    ASSERT_EQ(0, mapper->common.methods->open(&mapper->common, GRALLOC_HARDWARE_FB0, &device));
    auto* fb = reinterpret_cast<framebuffer_device_t*>(device);

    // 1. Allocation: a buffer the 2D engine and the client's processor both reach, and two
    // screens of display memory.
    buffer_handle_t buffer = nullptr, slots[2] = {};
    int stride = 0;
    ASSERT_EQ(0, gpu->alloc(gpu, kClientW, kClientH, HAL_PIXEL_FORMAT_RGB_565,
                            GRALLOC_USAGE_HW_2D | GRALLOC_USAGE_SW_WRITE_OFTEN, &buffer, &stride));
    ASSERT_EQ(kClientW, stride);
    for (buffer_handle_t& slot : slots)
        ASSERT_EQ(0,
                  gpu->alloc(gpu, kScreenW, kScreenH, HAL_PIXEL_FORMAT_RGB_565, GRALLOC_USAGE_HW_FB, &slot, &stride));

    // 2. Sharing: the client draws in a process of its own.
    SocketChild child([&](int socket) { return client(mapper, socket); });
    ASSERT_TRUE(child.started());
    ASSERT_EQ(0, tavrin_graphics::send_native_handle(child.socket(), buffer));
    ASSERT_EQ(0, child.wait());

    // 3. The blit: turned clockwise and doubled into the second slot.
    const hw_module_t* copybit_module = nullptr;
    ASSERT_EQ(0, hw_get_module(COPYBIT_HARDWARE_MODULE_ID, &copybit_module));
    hw_device_t* blit_device = nullptr;
    ASSERT_EQ(0, copybit_module->methods->open(copybit_module, "copybit", &blit_device));
    auto* blitter = reinterpret_cast<copybit_device_t*>(blit_device);
    copybit_image_t src = {kClientW, kClientH, HAL_PIXEL_FORMAT_RGB_565, nullptr, const_cast<native_handle_t*>(buffer)};
    copybit_image_t dst = {kScreenW, kScreenH, HAL_PIXEL_FORMAT_RGB_565, nullptr,
                           const_cast<native_handle_t*>(slots[1])};
    const copybit_rect_t dst_rect = {0, 0, kScreenW, kScreenH};
    const copybit_rect_t src_rect = {0, 0, kClientW, kClientH};
    RectRegion clip({0, 0, kScreenW, kScreenH});
    ASSERT_EQ(0, blitter->set_parameter(blitter, COPYBIT_ROTATION_DEG, 90));
    ASSERT_EQ(0, blitter->stretch(blitter, &dst, &src, &dst_rect, &src_rect, &clip.region));
    EXPECT_EQ(0, blit_device->close(blit_device));

    // 4. The post: a page flip to the second screen.
    ASSERT_EQ(0, fb->post(fb, slots[1]));
    EXPECT_EQ(static_cast<uint32_t>(kScreenH), simk::framebuffer_reading().yoffset);
    const std::vector<uint8_t> rgb = shown_screen();
    ASSERT_EQ(static_cast<size_t>(kScreenW * kScreenH * 3), rgb.size());
    int wrong = 0;
    for (int v = 0; v < kScreenH; v++)
        for (int u = 0; u < kScreenW; u++) {
            // Screen pixel (u, v) shows client pixel (v / 2, 159 - u / 2).
            const uint16_t c = client_colour(v / 2, kClientH - 1 - u / 2);
            const uint8_t* p = &rgb[(static_cast<size_t>(v) * kScreenW + u) * 3];
            wrong += p[0] != widen(c >> 11, 31) || p[1] != widen((c >> 5) & 0x3F, 63) || p[2] != widen(c & 0x1F, 31);
        }
    EXPECT_EQ(0, wrong) << "of " << kScreenW * kScreenH << " pixels";

    // 5. Freeing: the pmem piece goes back to the driver and the slots are free again.
    EXPECT_EQ(0, gpu->free(gpu, buffer));
    for (buffer_handle_t slot : slots)
        EXPECT_EQ(0, gpu->free(gpu, slot));
    EXPECT_TRUE(simk::pmem_reading().mapped.empty());
    EXPECT_EQ(0u, module->fb_slots_used);
    EXPECT_EQ(nullptr, module->posted_buffer);
    EXPECT_EQ(0, device->close(device));
}

} // namespace
} // namespace gralloc_test
