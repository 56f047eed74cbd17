// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// The framebuffer on the simulated board: its one-time mapping, page flipping, refresh and
// density, and the screen-sized slots handed out by the allocation device.
#include "captured_log.h"
#include "fd_count.h"
#include "gralloc_fixture.h"

#include <board/pmem.h>
#include <log/log.h>
#include <render2d/qmx2drender_test.h>
#include <simkernel/framebuffer.h>
#include <simkernel/simkernel.h>

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>

namespace gralloc_test {
namespace {

using tavrin_test::LogCapture;
using tavrin_test::LogLine;
using tavrin_test::open_fd_count;

// Exercises how the framebuffer is taken on, through two entry points: allocation requests with
// GRALLOC_USAGE_HW_FB, which map the display on first use, and a direct call of the mapping
// function. Both fill the same module record (handle, screen information, slot count, slot mask),
// which the tests read back beside the simulated driver's counters. A successful mapping is made
// once per module, so a display has to be configured, or a fault armed, before the first request.
// Tests that loop over displays therefore rebuild the board for each case.
constexpr uint32_t kLine = 640;         /* bytes: 320 px of RGB 565 */
// 640 * 480 = 307200 bytes, exactly 75 pages of 4096, so consecutive slots start on page
// boundaries.
constexpr uint32_t kSlot = kLine * 480; /* bytes */

class GrallocFramebufferMap : public Board {
protected:
    // Starts from the default display and lets the callback alter single fields. The parameter is
    // a plain function pointer, so a lambda that captures does not convert to it; tests with
    // values per case fill a FramebufferConfig themselves.
    void configure(void (*change)(simk::FramebufferConfig*))
    {
        simk::FramebufferConfig c;
        change(&c);
        simk::configure_framebuffer(c);
    }
    // Asks for exactly one default screen: 320 x 480 at format 4, two bytes a pixel, is kSlot
    // bytes.
    int alloc_slot(const private_handle_t** slot) { return alloc(320, 480, 4, GRALLOC_USAGE_HW_FB, slot); }
    // Finds the function by its mangled name and calls it with module_lock held, as its callers
    // must. The name encodes the parameter types but not the return type: changing a parameter
    // breaks the lookup, while a changed return type has to be followed here by hand.
    int map_locked()
    {
        auto* fn = symbol<int(private_module_t*)>("_Z20mapFrameBufferLockedP16private_module_t");
        pthread_mutex_lock(&module->module_lock);
        int err = fn(module);
        pthread_mutex_unlock(&module->module_lock);
        return err;
    }
};

TEST_F(GrallocFramebufferMap, ThreeScreensGiveThreeSlots)
{
    // The driver offers more than the two screens the module asks for; the slot count follows the
    // height granted, 1440 / 480 = 3.
    configure([](simk::FramebufferConfig* c) { c->yres_virtual = 3 * 480; });
    const private_handle_t* slots[3] = {};
    for (int i = 0; i < 3; i++) {
        int stride = 0;
        ASSERT_EQ(0, alloc(320, 480, 4, GRALLOC_USAGE_HW_FB, &slots[i], &stride)) << i;
        EXPECT_EQ(320, stride);
        // Both handle flags at once, kHandlePmem and kHandleFramebuffer. A pmem buffer standing in
        // for a slot carries only the first.
        EXPECT_EQ(0x3, slots[i]->flags);
        EXPECT_EQ(static_cast<int>(i * kSlot), slots[i]->offset);
        // Slots are windows into the one framebuffer mapping, at 0, 307200 and 614400 bytes. That
        // is why lock_state below lacks the mapped bit 0x40000000: a slot has an address but no
        // mapping of its own.
        EXPECT_EQ(module->fb_handle->base + slots[i]->offset, slots[i]->base);
        EXPECT_EQ(0, slots[i]->lock_state);
        EXPECT_EQ(static_cast<int>(kSlot), slots[i]->size);
        EXPECT_NE(module->fb_handle->fd, slots[i]->fd) << "each slot has its own descriptor";
    }
    EXPECT_EQ(3u, module->fb_buffer_count);
    EXPECT_EQ(private_module_t::kFbPageFlip, module->fb_flags);
    // Bit i stands for slot i, so three slots in use read as binary 111.
    EXPECT_EQ(0x7u, module->fb_slots_used);

    const private_handle_t* fourth = nullptr;
    // With the slots used up, a flipping display refuses the request instead of falling back to a
    // pmem buffer.
    EXPECT_EQ(-ENOMEM, alloc_slot(&fourth));

    ASSERT_EQ(0, free_buffer(slots[1]));
    // Freeing the middle slot clears bit 1 alone: 111 becomes 101. The next request must then take
    // slot 1, at offset 307200.
    EXPECT_EQ(0x5u, module->fb_slots_used);
    ASSERT_EQ(0, alloc_slot(&slots[1]));
    EXPECT_EQ(static_cast<int>(kSlot), slots[1]->offset) << "the freed slot is the lowest free one";
    for (const private_handle_t* s : slots)
        EXPECT_EQ(0, free_buffer(s));
    // Several requests reached the module, but the 2D library is initialised with the one mapping,
    // not with each slot.
    EXPECT_EQ(1, qmx2d_test::init_calls());
}

// The framebuffer handle covers the whole virtual height, page-rounded, and the memory is
// cleared; the display is asked for two screens at offset 0, at once.
TEST_F(GrallocFramebufferMap, MappingDescribesTheWholeMemory)
{
    ASSERT_EQ(0, map_locked());
    const private_handle_t* fb = module->fb_handle;
    ASSERT_NE(nullptr, fb);
    EXPECT_EQ(private_handle_t::kHandlePmem, fb->flags);
    // 960 * 640 = 614400 bytes is already 150 whole pages, so rounding adds nothing for this
    // display.
    EXPECT_EQ(static_cast<int>((960 * kLine + 4095) & ~4095u), fb->size);
    EXPECT_EQ(0, fb->offset);
    EXPECT_EQ(0x40000000, fb->lock_state) << "mapped, unlocked";
    EXPECT_EQ(getpid(), fb->owner_pid);
    EXPECT_NE(0, fb->base);
    EXPECT_EQ(0u, module->var_info.yoffset);
    EXPECT_EQ(960u, module->var_info.yres_virtual);
    EXPECT_EQ(kLine, module->fix_info.line_length);
    EXPECT_STREQ("tavrin-fb", module->fix_info.id);
    simk::FramebufferReading shown = simk::framebuffer_reading();
    EXPECT_EQ(1, shown.puts);
    EXPECT_EQ(0u, shown.activate) << "FB_ACTIVATE_NOW";
    EXPECT_EQ(1, qmx2d_test::init_calls());
}

TEST_F(GrallocFramebufferMap, SecondMappingChangesNothing)
{
    ASSERT_EQ(0, map_locked());
    // The snapshot is a byte copy of the whole module, its mutex included, so it is taken and
    // compared while nobody holds module_lock.
    private_module_t before = *module;
    const int opens = simk::open_count("/dev/graphics/fb0");
    const int fds = open_fd_count();
    EXPECT_EQ(0, map_locked());
    EXPECT_EQ(0, memcmp(&before, module, sizeof(before)));
    EXPECT_EQ(opens, simk::open_count("/dev/graphics/fb0"));
    EXPECT_EQ(fds, open_fd_count());
    EXPECT_EQ(1, qmx2d_test::init_calls());
}

// A display that cannot flip: framebuffer requests become pmem buffers of one screen, made
// under the module lock already held. When only the setting fails, the slot count still
// follows the virtual height the driver reports.
TEST_F(GrallocFramebufferMap, DisplayThatCannotFlip)
{
    // The slot count is the number of whole screens in the virtual height: 720 / 480 gives 1, and
    // 960 / 480 gives 2 even though the refused setting turns flipping off. The second warning
    // reports 480 in each case, also where the driver granted 720.
    struct Case {
        const char* what;
        uint32_t granted; /* px of virtual height */
        bool put_fails;
        std::vector<LogLine> warnings;
        uint32_t slots;
    } cases[] = {
        // clang-format off
        {"one screen granted", 480, false,
         {{ANDROID_LOG_WARN, "gralloc", "page flipping not supported (yres_virtual=480, requested=960)"}}, 1},
        {"one and a half screens granted", 720, false,
         {{ANDROID_LOG_WARN, "gralloc", "page flipping not supported (yres_virtual=480, requested=960)"}}, 1},
        {"setting refused", 960, true,
         {{ANDROID_LOG_WARN, "gralloc", "FBIOPUT_VSCREENINFO failed, page flipping not supported"},
          {ANDROID_LOG_WARN, "gralloc", "page flipping not supported (yres_virtual=480, requested=960)"}},
         2},
        // clang-format on
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Drops the board made for the previous case, or by the test framework before the first,
        // since a module that has mapped its display would ignore the new configuration. The
        // framework's own TearDown then matches the last SetUp.
        TearDown();
        SetUp();
        simk::FramebufferConfig cfg;
        cfg.yres_virtual = c.granted;
        simk::configure_framebuffer(cfg);
        if (c.put_fails)
            simk::fail_ioctl(FBIOPUT_VSCREENINFO, EINVAL);
        LogCapture log;
        const private_handle_t* b = nullptr;
        int stride = 0;
        ASSERT_EQ(0, alloc(320, 480, 4, GRALLOC_USAGE_HW_FB, &b, &stride));
        std::vector<LogLine> warnings;
        // Mapping also logs the screen information at a lower priority, so only warnings are
        // compared.
        for (const LogLine& l : log.lines("gralloc"))
            if (l.prio == ANDROID_LOG_WARN)
                warnings.push_back(l);
        EXPECT_EQ(c.warnings, warnings);
        EXPECT_EQ(0u, module->fb_flags);
        EXPECT_EQ(c.slots, module->fb_buffer_count);
        EXPECT_EQ(320, stride);
        // The slot count, not the flip flag, decides where the buffer comes from: with one screen
        // it is an ordinary pmem buffer, already mapped; with two it is still a framebuffer slot,
        // although fb_flags is 0.
        if (c.slots == 1) {
            EXPECT_EQ(private_handle_t::kHandlePmem, b->flags);
            EXPECT_EQ(static_cast<int>(kSlot), b->size);
            EXPECT_EQ(0x40000000, b->lock_state);
        } else {
            EXPECT_EQ(0x3, b->flags);
        }
        EXPECT_EQ(0, free_buffer(b));
    }
}

// A driver that grants exactly the two screens asked for flips, and nothing is said of it.
TEST_F(GrallocFramebufferMap, ExactlyTwoScreensFlip)
{
    simk::FramebufferConfig cfg;
    // Equal to the 960 lines requested, so a comparison that demanded more than that would wrongly
    // turn flipping off.
    cfg.yres_virtual = 2 * 480;
    simk::configure_framebuffer(cfg);
    LogCapture log;
    const private_handle_t* b = nullptr;
    ASSERT_EQ(0, alloc(320, 480, 4, GRALLOC_USAGE_HW_FB, &b));
    // Log priorities rise with severity, so each line has to rank below a warning.
    for (const LogLine& l : log.lines("gralloc"))
        EXPECT_GT(ANDROID_LOG_WARN, l.prio) << l.text;
    EXPECT_EQ(private_module_t::kFbPageFlip, module->fb_flags);
    EXPECT_EQ(2u, module->fb_buffer_count);
    EXPECT_EQ(0x3, b->flags);
    EXPECT_EQ(0, free_buffer(b));
}

// Refresh from the pixel rate and the frame with its margins; density from the physical
// size, or 160 dpi when the driver gives none.
TEST_F(GrallocFramebufferMap, RefreshAndDensity)
{
    struct Case {
        const char* what;
        // The rate is pixclock / ((xres + both side margins) * (yres + upper and lower margins)),
        // with the fraction dropped. 9216000 / (320 * 480) is 60; with margins of 10 it is 9216000
        // / (340 * 500) = 54.2, stored as 54; 1000000 / (480 * 800) = 2.6 becomes 2. A zero clock
        // gives 60.
        uint32_t xres, yres, pixclock, margins;
        // If either side is zero or negative, both are replaced: -1 x 78 mm ends as 51 x 76, not
        // as 51 x 78.
        int32_t width_mm, height_mm;
        float fps, xdpi, ydpi;
        // Without a physical size, millimetres are worked out at 160 dpi and rounded, and the
        // density is then taken from the rounded value: 320 * 25.4 / 160 = 50.8 is stored as 51,
        // and 320 * 25.4 / 51 = 159.37 dpi.
        uint32_t width, height; /* mm, as stored */
    } cases[] = {
        {"no pixel clock", 320, 480, 0, 0, 52, 78, 60.0f, 156.3f, 156.3f, 52, 78},
        {"no physical size", 320, 480, 9216000, 0, 0, 0, 60.0f, 159.37f, 160.42f, 51, 76},
        {"negative physical size", 320, 480, 9216000, 0, -1, 78, 60.0f, 159.37f, 160.42f, 51, 76},
        {"margins lower the rate", 320, 480, 9216000, 10, 52, 78, 54.0f, 156.3f, 156.3f, 52, 78},
        {"slow clock", 480, 800, 1000000, 0, 0, 0, 2.0f, 160.42f, 160.0f, 76, 127},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        simk::FramebufferConfig cfg;
        cfg.xres = c.xres;
        cfg.yres = c.yres;
        cfg.yres_virtual = 2 * c.yres;
        cfg.pixclock = c.pixclock;
        cfg.left_margin = cfg.right_margin = cfg.upper_margin = cfg.lower_margin = c.margins;
        cfg.width_mm = c.width_mm;
        cfg.height_mm = c.height_mm;
        simk::configure_framebuffer(cfg);
        LogCapture log;
        ASSERT_EQ(0, map_locked());
        EXPECT_FLOAT_EQ(c.fps, module->fps);
        // The table holds rounded densities; 320 * 25.4 / 52 is really 156.3077.
        EXPECT_NEAR(c.xdpi, module->xdpi, 0.01f);
        EXPECT_NEAR(c.ydpi, module->ydpi, 0.01f);
        EXPECT_EQ(c.width, module->var_info.width);
        EXPECT_EQ(c.height, module->var_info.height);
        char line[160];
        // Prints the module's own densities, because %f shows six decimals and the table's rounded
        // values would not match the text.
        snprintf(line, sizeof(line),
                 "width        = %d mm (%f dpi)\nheight       = %d mm (%f dpi)\nrefresh rate = %.2f Hz\n", c.width,
                 module->xdpi, c.height, module->ydpi, c.fps);
        EXPECT_EQ(1, log.count(ANDROID_LOG_INFO, "gralloc", line));
    }
}

// The line names the device's own descriptor, which stays open beside the handle's duplicate.
TEST_F(GrallocFramebufferMap, ScreenInformationIsLogged)
{
    LogCapture log;
    ASSERT_EQ(0, map_locked());
    int fd = -1;
    std::string text;
    // The descriptor's number is not known beforehand, so it is read out of the message. If no
    // line matches, fd stays -1 and the assertion below stops the test.
    for (const LogLine& l : log.lines("gralloc"))
        if (sscanf(l.text.c_str(), "using (fd=%d)", &fd) == 1)
            text = l.text;
    ASSERT_GE(fd, 0);
    EXPECT_NE(module->fb_handle->fd, fd);
    struct stat device, handle;
    ASSERT_EQ(0, fstat(fd, &device));
    ASSERT_EQ(0, fstat(module->fb_handle->fd, &handle));
    // Different numbers but the same inode: two descriptors of one file, both still open since
    // fstat succeeded on each.
    EXPECT_EQ(device.st_ino, handle.st_ino);
    char line[512];
    snprintf(line, sizeof(line),
             "using (fd=%d)\nid           = tavrin-fb\nxres         = 320 px\nyres         = 480 px\n"
             "xres_virtual = 320 px\nyres_virtual = 960 px\nbpp          = 16\nr            = 11:5\n"
             "g            =  5:6\nb            =  0:5\nupper_margin = 0\nlower_margin = 0\n"
             "left_margin  = 0\nright_margin = 0\npixclock     = 9216000\n",
             fd);
    EXPECT_EQ(line, text);
}

TEST_F(GrallocFramebufferMap, FallsBackToTheLegacyNode)
{
    configure([](simk::FramebufferConfig* c) { c->graphics_node = false; });
    ASSERT_EQ(0, map_locked());
    // Attempts are counted, including this one that fails because the node is absent.
    EXPECT_EQ(1, simk::open_count("/dev/graphics/fb0"));
    EXPECT_EQ(1, simk::open_count("/dev/fb0"));
}

// Failures before the memory is mapped leave the module as it was, nothing held, and the next
// attempt tries again.
TEST_F(GrallocFramebufferMap, FailuresLeaveTheModuleUnmapped)
{
    // Each case breaks a later step of the mapping than the one before. In the calls ending in 1,
    // 1 the first request succeeds and the second fails, which reaches the reads made after the
    // display has been set. Only the open and the mapping itself log an error.
    struct Case {
        const char* what;
        void (*arm)();
        int err;
        std::vector<LogLine> errors;
    } cases[] = {
        // clang-format off
        {"no node",
         [] {
             simk::FramebufferConfig c;
             c.graphics_node = c.legacy_node = false;
             simk::configure_framebuffer(c);
         },
         -ENOENT,
         {{ANDROID_LOG_ERROR, "gralloc", "int mapFrameBufferLocked(private_module_t*)::open(/dev/fb0) fail\n"}}},
        {"fixed information", [] { simk::fail_ioctl(FBIOGET_FSCREENINFO, EIO); }, -EIO, {}},
        {"variable information", [] { simk::fail_ioctl(FBIOGET_VSCREENINFO, EIO); }, -EIO, {}},
        {"reading back the variable information", [] { simk::fail_ioctl(FBIOGET_VSCREENINFO, EIO, 1, 1); }, -EIO, {}},
        {"fixed information again", [] { simk::fail_ioctl(FBIOGET_FSCREENINFO, EIO, 1, 1); }, -EIO, {}},
        {"no display memory",
         [] {
             simk::FramebufferConfig c;
             c.smem_len = 0;
             simk::configure_framebuffer(c);
         },
         -EINVAL, {}},
        {"mapping", [] { simk::fail_mmap("fb", ENOMEM); }, -ENOMEM,
         {{ANDROID_LOG_ERROR, "gralloc", "Error mapping the framebuffer (Cannot allocate memory)"}}},
        // clang-format on
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        const int fds = open_fd_count();
        c.arm();
        LogCapture log;
        const private_handle_t* slot = nullptr;
        // Goes through the allocator, so the mapping's error code also has to reach the caller
        // unchanged.
        EXPECT_EQ(c.err, alloc_slot(&slot));
        std::vector<LogLine> errors;
        for (const LogLine& l : log.lines("gralloc"))
            if (l.prio == ANDROID_LOG_ERROR)
                errors.push_back(l);
        EXPECT_EQ(c.errors, errors);
        EXPECT_EQ(nullptr, module->fb_handle);
        EXPECT_EQ(0u, module->fb_buffer_count);
        // The screen information was read before some of these failures, yet none of it may show
        // in the module.
        EXPECT_EQ(0u, module->var_info.xres);
        EXPECT_EQ(fds, open_fd_count());
        EXPECT_EQ(0, qmx2d_test::init_calls());

        simk::FramebufferConfig healthy;
        // Undoes both kinds of fault, the altered display and the armed errors, so that only state
        // left behind in the module could make the retry fail.
        simk::configure_framebuffer(healthy);
        simk::clear_faults();
        ASSERT_EQ(0, alloc_slot(&slot)) << "tried again";
        EXPECT_EQ(0, free_buffer(slot));
    }
}

// A slot whose descriptor cannot be duplicated is not handed out, and stays free.
TEST_F(GrallocFramebufferMap, SlotWithoutDescriptorStaysFree)
{
    // Maps first, while descriptors are available; otherwise opening the display would fail and
    // the slot's duplication would never be reached.
    ASSERT_EQ(0, map_locked());
    const private_handle_t* slot = nullptr;
    {
        NoFreeDescriptors full;
        EXPECT_EQ(-EMFILE, alloc_slot(&slot));
    }
    EXPECT_EQ(nullptr, slot);
    // The slot's bit must not stay set after the failure, or that screen would be lost to later
    // requests.
    EXPECT_EQ(0u, module->fb_slots_used);
    ASSERT_EQ(0, alloc_slot(&slot));
    EXPECT_EQ(0, slot->offset);
    EXPECT_EQ(0, free_buffer(slot));
}

// A slot goes back to the module's bookkeeping only: no pmem request, no unmapping.
TEST_F(GrallocFramebufferMap, FreeingASlotTouchesNoMemory)
{
    const private_handle_t* slot = nullptr;
    ASSERT_EQ(0, alloc_slot(&slot));
    auto* fb = reinterpret_cast<char*>(static_cast<intptr_t>(module->fb_handle->base));
    const int fds = open_fd_count();
    EXPECT_EQ(0, free_buffer(slot));
    // Only the slot's own duplicate is closed; the display's descriptor and the framebuffer
    // handle's stay open.
    EXPECT_EQ(fds - 1, open_fd_count());
    EXPECT_EQ(0, simk::open_count("/dev/pmem"));
    EXPECT_EQ(0, simk::ioctl_count(PMEM_UNMAP));
    EXPECT_TRUE(is_mapped(fb, "fb0")) << "still mapped";
    EXPECT_EQ(0u, module->fb_slots_used);
}

} // namespace
} // namespace gralloc_test
