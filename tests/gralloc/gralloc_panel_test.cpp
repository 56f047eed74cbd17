// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// The graphics module on a panel that was on before it: the boot's image in the display
// memory, the virtual height the module asks for, nodes that refuse to open, and a driver
// that reports no width or height.
#include "gralloc_fixture.h"

#include <simkernel/framebuffer.h>
#include <simkernel/simkernel.h>

#include <errno.h>

#include <functional>

namespace gralloc_test {
namespace {

class GrallocPanel : public Board {
protected:
    // A fresh module on a panel of this configuration; the result of opening "fb0".
    int open_on(const std::function<void(simk::FramebufferConfig*)>& panel)
    {
        TearDown();
        SetUp();
        simk::FramebufferConfig c;
        panel(&c);
        simk::configure_framebuffer(c);
        return open_fb(&fb);
    }
};

// The boot's image is gone once the module has the display: every byte it maps is cleared.
TEST_F(GrallocPanel, ClearsTheImageTheBootLeft)
{
    ASSERT_NE(0, simk::framebuffer_boot_byte(0));
    ASSERT_EQ(0, open_on([](simk::FramebufferConfig*) {}));
    const auto* memory = reinterpret_cast<const uint8_t*>(static_cast<intptr_t>(module->fb_handle->base));
    const size_t size = static_cast<size_t>(module->fb_handle->size);
    size_t dirty = 0;
    for (size_t i = 0; i < size; i++)
        dirty += memory[i] != 0;
    EXPECT_EQ(0u, dirty) << "of " << size << " bytes";
}

// The module asks for two screens of virtual height, whatever the panel would grant.
TEST_F(GrallocPanel, AsksForTwoScreens)
{
    const uint32_t heights[] = {480, 400};
    for (uint32_t yres : heights) {
        SCOPED_TRACE(yres);
        ASSERT_EQ(0, open_on([&](simk::FramebufferConfig* c) {
                      c->yres = yres;
                      c->yres_virtual = 3 * yres;
                  }));
        EXPECT_EQ(2 * yres, simk::framebuffer_reading().asked_yres_virtual);
    }
}

// A node that exists but refuses the open is passed over like a missing one; the last
// refusal's error is the result.
TEST_F(GrallocPanel, NodesThatRefuseToOpen)
{
    struct Row {
        const char* what;
        std::function<void(simk::FramebufferConfig*)> panel;
        int result;
    } rows[] = {
        {"graphics node refuses", [](simk::FramebufferConfig* c) { c->graphics_node_error = EACCES; }, 0},
        {"both refuse", [](simk::FramebufferConfig* c) { c->graphics_node_error = c->legacy_node_error = EACCES; },
         -EACCES},
        {"graphics node missing, legacy refuses",
         [](simk::FramebufferConfig* c) {
             c->graphics_node = false;
             c->legacy_node_error = EACCES;
         },
         -EACCES},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(r.result, open_on(r.panel));
        EXPECT_EQ(r.result == 0, fb != nullptr);
        EXPECT_EQ(r.result == 0, module->fb_handle != nullptr);
    }
}

// A driver that reports no width or height is refused before anything divides by it.
TEST_F(GrallocPanel, ZeroWidthOrHeightIsRefused)
{
    struct Row {
        const char* what;
        std::function<void(simk::FramebufferConfig*)> panel;
    } rows[] = {
        {"zero height", [](simk::FramebufferConfig* c) { c->yres = 0; }},
        {"zero width", [](simk::FramebufferConfig* c) { c->xres = 0; }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(-EINVAL, open_on(r.panel));
        EXPECT_EQ(nullptr, module->fb_handle);
    }
}

} // namespace
} // namespace gralloc_test
