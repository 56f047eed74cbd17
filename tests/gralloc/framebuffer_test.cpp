// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// The "fb0" device on the simulated display: its record, the swap interval, the depths it
// describes, and posting by page flip and by copy, with the failures of each.
#include "captured_log.h"
#include "fd_count.h"
#include "gralloc_fixture.h"

#include <log/log.h>
#include <simkernel/framebuffer.h>
#include <simkernel/simkernel.h>

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>

#include <chrono>
#include <thread>
#include <vector>

namespace gralloc_test {
namespace {

using tavrin_test::LogCapture;

constexpr uint32_t kMapped = 0x40000000u;
constexpr uint32_t kLine = 640;           /* bytes: 320 px of RGB 565 */
constexpr uint32_t kScreen = kLine * 480; /* bytes */

class GrallocFb : public Board {
protected:
    using Board::open_fb;
    void open_fb() { ASSERT_EQ(0, open_fb(&fb)); }
    int alloc_slot(const private_handle_t** slot) { return alloc(320, 480, 4, GRALLOC_USAGE_HW_FB, slot); }
    uint8_t* screen() const { return reinterpret_cast<uint8_t*>(static_cast<intptr_t>(module->fb_handle->base)); }
    static uint32_t state(const private_handle_t* h) { return static_cast<uint32_t>(h->lock_state); }
};

TEST_F(GrallocFb, RecordDescribesTheDisplay)
{
    const int fds = tavrin_test::open_fd_count();
    open_fb();
    EXPECT_EQ(0x48574454u, fb->common.tag);
    EXPECT_EQ(0u, fb->common.version);
    EXPECT_EQ(&module->base.common, fb->common.module);
    EXPECT_NE(nullptr, fb->common.close);
    EXPECT_EQ(0u, fb->flags);
    EXPECT_EQ(320u, fb->width);
    EXPECT_EQ(480u, fb->height);
    EXPECT_EQ(320u, fb->stride);
    EXPECT_EQ(4, fb->format);
    EXPECT_EQ(module->xdpi, fb->xdpi);
    EXPECT_EQ(module->ydpi, fb->ydpi);
    EXPECT_FLOAT_EQ(60.0f, fb->fps);
    EXPECT_EQ(1, fb->minSwapInterval);
    EXPECT_EQ(1, fb->maxSwapInterval);
    for (int word : fb->reserved)
        EXPECT_EQ(0, word);
    EXPECT_NE(nullptr, fb->setSwapInterval);
    EXPECT_NE(nullptr, fb->post);
    EXPECT_EQ(nullptr, fb->setUpdateRect);
    EXPECT_EQ(nullptr, fb->compositionComplete);
    for (void* slot : fb->reserved_proc)
        EXPECT_EQ(nullptr, slot);
    // The display's node and the framebuffer handle stay open for the life of the process.
    EXPECT_EQ(fds + 2, tavrin_test::open_fd_count());
}

TEST_F(GrallocFb, TwoOpensShareOneMapping)
{
    open_fb();
    const private_handle_t* mapped = module->fb_handle;
    const int base = mapped->base;
    framebuffer_device_t* second = nullptr;
    ASSERT_EQ(0, open_fb(&second));
    EXPECT_NE(fb, second);
    EXPECT_EQ(mapped, module->fb_handle);
    EXPECT_EQ(base, module->fb_handle->base);
    EXPECT_EQ(1, simk::open_count("/dev/graphics/fb0"));
    EXPECT_EQ(0, second->common.close(&second->common));
}

TEST_F(GrallocFb, SwapIntervalIsOne)
{
    open_fb();
    const struct {
        int interval, result;
    } cases[] = {{0, -EINVAL}, {1, 0}, {2, -EINVAL}, {-1, -EINVAL}};
    for (const auto& c : cases)
        EXPECT_EQ(c.result, fb->setSwapInterval(fb, c.interval)) << c.interval;
}

// Format and stride follow the depth; rows padded past the visible width show in the stride.
TEST_F(GrallocFb, FormatAndStrideFollowTheDepth)
{
    const struct Case {
        uint32_t bits_per_pixel, line_length; /* bytes */
        int format;
        uint32_t stride; /* px */
    } cases[] = {
        {16, 704, 4, 352},
        {32, 1344, 1, 336},
        {24, 984, 2, 328},
        {8, 336, 4, 336},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits_per_pixel);
        TearDown();
        SetUp();
        simk::FramebufferConfig display;
        display.bits_per_pixel = c.bits_per_pixel;
        display.line_length = c.line_length;
        simk::configure_framebuffer(display);
        open_fb();
        EXPECT_EQ(c.format, fb->format);
        EXPECT_EQ(c.stride, fb->stride);
    }
}

// No device when the display cannot be taken on, or has less than a byte per pixel. A display
// that could not be mapped is tried again by the next open.
TEST_F(GrallocFb, OpenFailsWithoutAUsableDisplay)
{
    const struct Case {
        const char* what;
        simk::FramebufferConfig display;
        int err;
        bool mapped;
    } cases[] = {
        // clang-format off
        {"no node", [] {
             simk::FramebufferConfig d;
             d.graphics_node = d.legacy_node = false;
             return d;
         }(), -ENOENT, false},
        {"four bits per pixel", [] {
             simk::FramebufferConfig d;
             d.bits_per_pixel = 4;
             d.line_length = 160;
             return d;
         }(), -EINVAL, true},
        // clang-format on
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        simk::configure_framebuffer(c.display);
        LogCapture log;
        hw_device_t* out = reinterpret_cast<hw_device_t*>(0x1);
        EXPECT_EQ(c.err, module->base.common.methods->open(&module->base.common, GRALLOC_HARDWARE_FB0, &out));
        EXPECT_EQ(reinterpret_cast<hw_device_t*>(0x1), out);
        EXPECT_EQ(c.mapped, module->fb_handle != nullptr);
        if (!c.mapped) {
            simk::configure_framebuffer(simk::FramebufferConfig{});
            open_fb();
        }
    }
}

// A slot is shown by panning to it at the next vertical blank; it stays held until the next
// post, which shows the other slot and lets the first go.
TEST_F(GrallocFb, PostingASlotPansToIt)
{
    open_fb();
    const private_handle_t* slots[2] = {};
    ASSERT_EQ(0, alloc_slot(&slots[0]));
    ASSERT_EQ(0, alloc_slot(&slots[1]));

    ASSERT_EQ(0, fb->post(fb, &slots[1]->common));
    simk::FramebufferReading shown = simk::framebuffer_reading();
    EXPECT_EQ(480u, shown.yoffset);
    EXPECT_EQ(480u, module->var_info.yoffset);
    EXPECT_EQ(16u, shown.activate) << "FB_ACTIVATE_VBL";
    EXPECT_EQ(1, shown.pans);
    EXPECT_EQ(1, shown.vsync_waits);
    EXPECT_EQ(1u, state(slots[1])) << "held while shown, not mapped on its own";
    EXPECT_EQ(&slots[1]->common, module->posted_buffer);

    ASSERT_EQ(0, fb->post(fb, &slots[0]->common));
    shown = simk::framebuffer_reading();
    EXPECT_EQ(0u, shown.yoffset);
    EXPECT_EQ(2, shown.pans);
    EXPECT_EQ(2, shown.vsync_waits);
    EXPECT_EQ(0u, state(slots[1]));
    EXPECT_EQ(1u, state(slots[0]));

    // Freeing the shown slot leaves nothing for the next post to release.
    EXPECT_EQ(0, free_buffer(slots[0]));
    EXPECT_EQ(nullptr, module->posted_buffer);
    EXPECT_EQ(0, fb->post(fb, &slots[1]->common));
    EXPECT_EQ(0, free_buffer(slots[1]));
}

// A slot another lock still writes to is shown, but not held: the next post leaves that
// writer's lock alone.
TEST_F(GrallocFb, WriteLockedSlotIsShownButNotHeld)
{
    open_fb();
    const private_handle_t* slots[2] = {};
    ASSERT_EQ(0, alloc_slot(&slots[0]));
    ASSERT_EQ(0, alloc_slot(&slots[1]));
    void* vaddr = nullptr;
    ASSERT_EQ(0, module->base.lock(&module->base, &slots[1]->common, GRALLOC_USAGE_SW_WRITE_OFTEN, 0, 0, 320, 480,
                                   &vaddr));
    const uint32_t written = state(slots[1]);
    {
        LogCapture log;
        EXPECT_EQ(0, fb->post(fb, &slots[1]->common));
    }
    EXPECT_EQ(480u, simk::framebuffer_reading().yoffset);
    EXPECT_EQ(nullptr, module->posted_buffer);
    ASSERT_EQ(0, fb->post(fb, &slots[0]->common));
    EXPECT_EQ(written, state(slots[1]));
    EXPECT_EQ(0, module->base.unlock(&module->base, &slots[1]->common));
    EXPECT_EQ(0, fb->post(fb, &slots[1]->common)); // lets slot 0 go before it is freed
    for (const private_handle_t* s : slots)
        EXPECT_EQ(0, free_buffer(s));
}

// Any other buffer is copied into the first screen through the framebuffer's own mapping, made
// once when the display was taken on: no new mapping (one would fail here), no pan, and both
// buffers unlocked. A buffer smaller than a screen gives only what it holds.
TEST_F(GrallocFb, CopyPathFillsTheFirstScreen)
{
    const struct Case {
        const char* what;
        int w, h, usage;
        uint32_t copied; /* bytes */
    } cases[] = {
        {"pmem screen", 320, 480, GRALLOC_USAGE_HW_TEXTURE, kScreen},
        {"small ashmem buffer", 32, 32, GRALLOC_USAGE_SW_WRITE_OFTEN, 4096},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        open_fb();
        const private_handle_t* slot = nullptr;
        ASSERT_EQ(0, alloc_slot(&slot));
        ASSERT_EQ(0, fb->post(fb, &slot->common));
        memset(screen(), 0xEE, 2 * kScreen);
        const private_handle_t* b = nullptr;
        ASSERT_EQ(0, alloc(c.w, c.h, 4, c.usage, &b));
        void* vaddr = nullptr;
        ASSERT_EQ(0,
                  module->base.lock(&module->base, &b->common, GRALLOC_USAGE_SW_WRITE_OFTEN, 0, 0, c.w, c.h, &vaddr));
        for (int i = 0; i < b->size; i++)
            static_cast<uint8_t*>(vaddr)[i] = static_cast<uint8_t>(i * 13 + 1);
        ASSERT_EQ(0, module->base.unlock(&module->base, &b->common));

        const int fb_base = module->fb_handle->base;
        const int slot_base = slot->base;
        const int pans = simk::framebuffer_reading().pans;
        simk::fail_mmap("*", ENOMEM, simk::kForever);
        EXPECT_EQ(0, fb->post(fb, &b->common));
        simk::clear_faults();

        EXPECT_EQ(0, memcmp(vaddr, screen(), c.copied));
        size_t untouched = 0;
        for (uint32_t i = c.copied; i < 2 * kScreen; i++)
            untouched += screen()[i] == 0xEE;
        EXPECT_EQ(2 * kScreen - c.copied, untouched);
        EXPECT_EQ(fb_base, module->fb_handle->base) << "framebuffer not remapped";
        EXPECT_EQ(fb_base + slot->offset, slot_base);
        EXPECT_EQ(pans, simk::framebuffer_reading().pans);
        EXPECT_EQ(kMapped, state(b));
        EXPECT_EQ(kMapped, state(module->fb_handle));
        EXPECT_EQ(0u, state(slot)) << "the shown slot was let go";
        EXPECT_EQ(nullptr, module->posted_buffer);
        EXPECT_EQ(0, free_buffer(b));
        EXPECT_EQ(0, free_buffer(slot));
    }
}

// When the copy cannot have both buffers, nothing is copied, nothing stays locked that the
// post took, and the lock's error comes back.
TEST_F(GrallocFb, CopyPathLockFailures)
{
    const struct Case {
        const char* what;
        bool write_locked; // the source is held by a writer
        bool map_fails;    // the source's first mapping fails
        int err;
        uint32_t source_after;
    } cases[] = {
        {"source locked for writing", true, false, -EBUSY, kMapped | 0x80000001u},
        {"source cannot be mapped", false, true, -ENOMEM, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        open_fb();
        memset(screen(), 0xEE, kScreen);
        const private_handle_t* b = nullptr;
        ASSERT_EQ(0, alloc(320, 480, 4, GRALLOC_USAGE_SW_WRITE_OFTEN, &b));
        if (c.write_locked) {
            void* vaddr = nullptr;
            ASSERT_EQ(0,
                      module->base.lock(&module->base, &b->common, GRALLOC_USAGE_SW_WRITE_OFTEN, 0, 0, 1, 1, &vaddr));
        }
        if (c.map_fails)
            simk::fail_mmap("*", ENOMEM);
        LogCapture log;
        EXPECT_EQ(c.err, fb->post(fb, &b->common));
        simk::clear_faults();
        size_t untouched = 0;
        for (uint32_t i = 0; i < kScreen; i++)
            untouched += screen()[i] == 0xEE;
        EXPECT_EQ(kScreen, untouched);
        EXPECT_EQ(c.source_after, state(b));
        EXPECT_EQ(kMapped, state(module->fb_handle));
        if (c.write_locked) {
            EXPECT_EQ(0, module->base.unlock(&module->base, &b->common));
        }
        EXPECT_EQ(0, free_buffer(b));
    }
}

// A failed pan or vertical-sync wait is reported in the log only; the slot is let go.
TEST_F(GrallocFb, PanAndVsyncFailuresAreLogged)
{
    const struct Case {
        unsigned long request;
        const char* line;
        int pans;
    } cases[] = {
        // clang-format off
        {FBIOPAN_DISPLAY, "int fb_post(framebuffer_device_t*, const native_handle*)::FBIOPAN_DISPLAY fail(Invalid argument)", 0},
        {FBIO_WAITFORVSYNC, "int fb_post(framebuffer_device_t*, const native_handle*)::FBIO_WAITFORVSYNC fail(Invalid argument)", 1},
        // clang-format on
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        TearDown();
        SetUp();
        open_fb();
        const private_handle_t* slots[2] = {};
        ASSERT_EQ(0, alloc_slot(&slots[0]));
        ASSERT_EQ(0, alloc_slot(&slots[1]));
        simk::fail_ioctl(c.request, EINVAL);
        LogCapture log;
        EXPECT_EQ(0, fb->post(fb, &slots[1]->common));
        EXPECT_EQ(1, log.count(ANDROID_LOG_ERROR, "gralloc", c.line));
        EXPECT_EQ(c.pans, simk::framebuffer_reading().pans);
        EXPECT_EQ(0u, state(slots[1]));
        EXPECT_EQ(nullptr, module->posted_buffer);
        for (const private_handle_t* s : slots)
            EXPECT_EQ(0, free_buffer(s));
    }
}

TEST_F(GrallocFb, PostRefusesWhatIsNotALiveHandle)
{
    open_fb();
    const private_handle_t* slot = nullptr;
    ASSERT_EQ(0, alloc_slot(&slot));
    ASSERT_EQ(0, fb->post(fb, &slot->common));
    private_handle_t freed = *slot;
    freed.magic = 0;
    LogCapture log;
    EXPECT_EQ(-EINVAL, fb->post(fb, &freed.common));
    char line[64];
    snprintf(line, sizeof(line), "invalid gralloc handle (at %p)", static_cast<void*>(&freed));
    EXPECT_EQ(1, log.count(ANDROID_LOG_ERROR, "gralloc", line));
    EXPECT_EQ(&slot->common, module->posted_buffer) << "nothing else changes";
    EXPECT_EQ(1u, state(slot));
    EXPECT_EQ(0, free_buffer(slot));
}

// The shown slot is let go under the lock its free takes: while module_lock is held (as a free
// on another thread holds it), a post waits before it touches the slot it releases.
TEST_F(GrallocFb, PostReleasesTheShownSlotUnderTheModuleLock)
{
    open_fb();
    const private_handle_t* slots[2] = {};
    for (auto& s : slots)
        ASSERT_EQ(0, alloc_slot(&s));
    ASSERT_EQ(0, fb->post(fb, &slots[0]->common));
    ASSERT_EQ(1u, state(slots[0]) & 0x3FFFFFFFu) << "held while shown";

    pthread_mutex_lock(&module->module_lock);
    std::thread poster([&] { fb->post(fb, &slots[1]->common); });
    bool released_unlocked = false;
    for (int i = 0; i < 100 && !released_unlocked; i++) {
        released_unlocked = (state(slots[0]) & 0x3FFFFFFFu) == 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_FALSE(released_unlocked) << "the shown slot was let go without module_lock";
    pthread_mutex_unlock(&module->module_lock);
    poster.join();
    EXPECT_EQ(0u, state(slots[0]) & 0x3FFFFFFFu);
    EXPECT_EQ(1u, state(slots[1]) & 0x3FFFFFFFu);
    EXPECT_EQ(0, fb->post(fb, &slots[0]->common));
    for (const private_handle_t* s : slots)
        EXPECT_EQ(0, free_buffer(s));
}

} // namespace
} // namespace gralloc_test
