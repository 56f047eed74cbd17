// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// The simulated framebuffer driver: a fixed-mode panel whose display memory is a memfd,
// served on "/dev/graphics/fb0" and "/dev/fb0".
#include "framebuffer_state.h"
#include "kernel.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <mutex>

namespace simk {

namespace {

// Keeps one simulated display, whose configuration, memory and counters are guarded by a single
// lock. fb_open() creates the memory if there is none and opens a new descriptor on the same
// memfd; fb_ioctl() looks the request up in kRequests and runs its handler under the lock. A
// configuration change or a reset drops the memory and builds it anew, which also rebuilds the
// reported geometry and clears the reading. Functions that serve requests return a negative errno
// value on failure.
constexpr char kGraphicsNode[] = "/dev/graphics/fb0";
constexpr char kLegacyNode[] = "/dev/fb0";
constexpr uint32_t kPage = 4096; /* bytes */
constexpr char kId[] = "tavrin-fb";

#ifndef FBIO_WAITFORVSYNC
constexpr unsigned long FBIO_WAITFORVSYNC = 0x40044620;
#endif

// Declared ahead because make_memory() registers its memfd with this record, while the record
// itself needs the functions defined further down.
extern const Driver fb_driver;

// Derives both reported records from the configuration. They are cleared first, so the pan offsets
// return to 0 with each rebuild.
void fill_screen_info(fb::Display& d)
{
    const FramebufferConfig& c = d.config;
    fb_var_screeninfo& v = d.var;
    v = {};
    // The virtual width equals the visible one, which leaves no room to pan sideways; the handlers
    // below refuse an xoffset other than 0.
    v.xres = v.xres_virtual = c.xres;
    v.yres = c.yres;
    v.yres_virtual = c.yres_virtual;
    v.bits_per_pixel = c.bits_per_pixel;
    v.red = c.red;
    v.green = c.green;
    v.blue = c.blue;
    v.transp = c.transp;
    v.width = static_cast<uint32_t>(c.width_mm);
    v.height = static_cast<uint32_t>(c.height_mm);
    v.pixclock = c.pixclock;
    v.left_margin = c.left_margin;
    v.right_margin = c.right_margin;
    v.upper_margin = c.upper_margin;
    v.lower_margin = c.lower_margin;

    fb_fix_screeninfo& f = d.fix;
    f = {};
    snprintf(f.id, sizeof(f.id), "%s", kId);
    f.type = FB_TYPE_PACKED_PIXELS;
    f.visual = FB_VISUAL_TRUECOLOR;
    f.ypanstep = 1;
    // Computed when the configuration sets no value: 320 pixels at 16 bits give 320 * 2 = 640
    // bytes. It must be set before smem_len, which multiplies it by the virtual height: 640 * 960
    // = 614400.
    f.line_length = c.line_length.value_or(c.xres * (c.bits_per_pixel / 8));
    f.smem_len = c.smem_len.value_or(f.line_length * c.yres_virtual);
}

// The caller holds the lock.
void drop_memory(fb::Display& d)
{
    // Unregistered before it is closed, since the descriptor number can be reused as soon as it is
    // free. Mappings and descriptors that callers already hold keep the old memory alive.
    if (d.memfd >= 0) {
        unregister_file(d.memfd);
        real::close(d.memfd);
    }
    // Marks the display as having no memory, which makes the next fb_open() build it.
    d.memfd = -1;
    d.reading = {};
}

// The caller holds the lock and has dropped the old memory, whose descriptor would otherwise be
// overwritten and leak. On failure memfd stays -1, so a later fb_open() tries again.
int make_memory(fb::Display& d)
{
    fill_screen_info(d);
    // At least what the reported geometry reaches, so that no mapping runs past the end.
    uint64_t needed = static_cast<uint64_t>(d.fix.line_length) * d.var.yres_virtual;
    // The larger of the two sizes wins, rounded up to whole pages: 614400 is exactly 150 pages and
    // stays, 614401 becomes 618496. The reported smem_len is not changed by this.
    uint64_t size = needed > d.fix.smem_len ? needed : d.fix.smem_len;
    size = (size + kPage - 1) & ~uint64_t(kPage - 1);
    int fd = off_stdio(real::memfd_create("fb0", MFD_CLOEXEC));
    if (fd < 0)
        return -errno;
    if (::ftruncate(fd, static_cast<off_t>(size)) < 0) {
        int err = -errno;
        real::close(fd);
        return err;
    }
    // The mapping is shared so that the boot pattern lands in the memfd. If it cannot be mapped,
    // the memory is still used and holds the zeros ftruncate() left.
    if (void* p = real::mmap(nullptr, static_cast<size_t>(size), PROT_WRITE, MAP_SHARED, fd, 0); p != MAP_FAILED) {
        auto* bytes = static_cast<uint8_t*>(p);
        for (size_t i = 0; i < size; i++)
            bytes[i] = framebuffer_boot_byte(i);
        munmap(p, static_cast<size_t>(size));
    }
    d.memfd = fd;
    d.memory_size = static_cast<size_t>(size);
    d.reading.yres_virtual = d.var.yres_virtual;
    // The vertical blanks are counted from this moment; pace() computes its deadlines from it.
    clock_gettime(CLOCK_MONOTONIC, &d.started);
    register_file(fd, &fb_driver, nullptr);
    return 0;
}

int fb_open(const char* path, int flags)
{
    std::string p(path);
    if (p != kGraphicsNode && p != kLegacyNode)
        return kNotMine;
    fb::Display& d = fb::display();
    std::lock_guard<std::mutex> guard(d.lock);
    // A node that is switched off does not exist, and this is tested first: a configured error
    // shows only on a node that is switched on.
    if (!(p == kGraphicsNode ? d.config.graphics_node : d.config.legacy_node))
        return -ENOENT;
    // The configuration holds the errno value as a positive number, so 13 makes the open fail with
    // -13.
    if (int err = p == kGraphicsNode ? d.config.graphics_node_error : d.config.legacy_node_error)
        return -err;
    if (d.memfd < 0)
        if (int err = make_memory(d))
            return err;
    // Opening through /proc makes a new open file description on the same memory, so callers do
    // not share a file offset as they would with dup(). Of the caller's flags O_CLOEXEC alone is
    // kept; access is read and write in any case.
    char self[32];
    snprintf(self, sizeof(self), "/proc/self/fd/%d", d.memfd);
    int fd = real::open(self, (flags & O_CLOEXEC) | O_RDWR);
    return fd < 0 ? -errno : fd;
}

int get_fscreeninfo(fb::Display& d, void* arg)
{
    *static_cast<fb_fix_screeninfo*>(arg) = d.fix;
    return 0;
}

int get_vscreeninfo(fb::Display& d, void* arg)
{
    *static_cast<fb_var_screeninfo*>(arg) = d.var;
    return 0;
}

// The panel's mode is fixed; only the offsets and the activation change, and the virtual
// height is what its memory holds, whatever was asked; what was asked is recorded.
int put_vscreeninfo(fb::Display& d, void* arg)
{
    auto* v = static_cast<fb_var_screeninfo*>(arg);
    // Recorded before the checks, so that a refused request leaves its trace too.
    d.reading.asked_yres_virtual = v->yres_virtual;
    if (v->xres != d.var.xres || v->yres != d.var.yres || v->bits_per_pixel != d.var.bits_per_pixel)
        return -EINVAL;
    // The sum is taken in 64 bits because a huge yoffset would wrap in 32: 0xFFFFFFFF + 480 would
    // come out as 479 and pass. With 480 visible of 960 lines, yoffset 480 is accepted and 481
    // refused.
    if (v->xoffset != 0 || static_cast<uint64_t>(v->yoffset) + d.var.yres > d.var.yres_virtual)
        return -EINVAL;
    // Nothing of the mode changes until both checks have passed. The caller's record is then
    // overwritten with the mode in force.
    d.var.xoffset = v->xoffset;
    d.var.yoffset = v->yoffset;
    d.var.activate = v->activate;
    *v = d.var;
    d.reading.xoffset = d.var.xoffset;
    d.reading.yoffset = d.var.yoffset;
    d.reading.activate = d.var.activate;
    d.reading.puts++;
    return 0;
}

// Takes just the offsets and the activation from the caller's record. The activation goes into the
// reading and not into d.var, so FBIOGET_VSCREENINFO goes on reporting the one from the last
// accepted put.
int pan_display(fb::Display& d, void* arg)
{
    auto* v = static_cast<fb_var_screeninfo*>(arg);
    if (v->xoffset != 0 || static_cast<uint64_t>(v->yoffset) + d.var.yres > d.var.yres_virtual)
        return -EINVAL;
    d.var.yoffset = v->yoffset;
    d.reading.xoffset = 0;
    d.reading.yoffset = v->yoffset;
    d.reading.activate = v->activate;
    d.reading.pans++;
    return 0;
}

// Only the wait is counted here; the pacing sleeps outside the lock.
int wait_for_vsync(fb::Display& d, void* arg)
{
    if (*static_cast<uint32_t*>(arg) != 0)
        return -ENODEV; // one display, crtc 0
    d.reading.vsync_waits++;
    return 0;
}

// Pairs an ioctl number with its handler. fb_ioctl() calls the handler with the display's lock
// held, so a handler must neither take the lock nor sleep.
struct Request {
    unsigned long number;
    int (*serve)(fb::Display&, void* arg);
};

constexpr Request kRequests[] = {
    {FBIOGET_FSCREENINFO, get_fscreeninfo}, {FBIOGET_VSCREENINFO, get_vscreeninfo},
    {FBIOPUT_VSCREENINFO, put_vscreeninfo}, {FBIOPAN_DISPLAY, pan_display},
    {FBIO_WAITFORVSYNC, wait_for_vsync},
};

// Sleeps until the next vertical blank of a panel refreshing hz times a second.
void pace(const timespec& started, uint32_t hz)
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // hz must not be 0; fb_ioctl() sees to that. At 60 Hz the period is 16666666 ns.
    const int64_t period = 1000000000ll / hz; /* ns */
    const int64_t elapsed = (now.tv_sec - started.tv_sec) * 1000000000ll + (now.tv_nsec - started.tv_nsec);
    // Adding 1 to the completed periods gives a blank strictly after now, even when now falls on
    // one: 40000000 ns elapsed at 60 Hz is 2 full periods, so the next blank is at 49999998.
    const int64_t next = (elapsed / period + 1) * period;
    // The nanoseconds can pass one second and must be carried, as clock_nanosleep() rejects larger
    // values: 990000000 + 49999998 becomes one more second and 39999998 ns.
    timespec at = {static_cast<time_t>(started.tv_sec + (started.tv_nsec + next) / 1000000000ll),
                   static_cast<long>((started.tv_nsec + next) % 1000000000ll)};
    // The deadline is absolute, so sleeping again after a signal does not lengthen the wait.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
    }
}

int fb_ioctl(int, void*, unsigned long request, void* arg)
{
    fb::Display& d = fb::display();
    int result = -ENOTTY;
    uint32_t hz = 0;
    timespec started;
    {
        std::lock_guard<std::mutex> guard(d.lock);
        for (const Request& r : kRequests)
            if (r.number == request)
                result = r.serve(d, arg);
        // Copied under the lock, because the configuration may change while this thread sleeps
        // without it.
        hz = d.config.refresh_hz;
        started = d.started;
    }
    // A refused wait returns at once, and so does one on a panel whose refresh rate is 0, which
    // turns the pacing off.
    if (request == FBIO_WAITFORVSYNC && result == 0 && hz)
        pace(started, hz);
    return result;
}

// Puts the default configuration back. The old memory goes first and the new is made last, since
// make_memory() reads d.config.
void fb_reset()
{
    fb::Display& d = fb::display();
    std::lock_guard<std::mutex> guard(d.lock);
    drop_memory(d);
    d.config = FramebufferConfig{};
    make_memory(d);
}

// fb.format: depth and colour layout together.
bool set_format(FramebufferConfig* c, const std::string& name)
{
    // Each fb_bitfield is the offset of the lowest bit, the length and the bit order: red as {11,
    // 5, 0} takes bits 11 to 15 of a 16-bit pixel.
    struct Layout {
        const char* name;
        uint32_t bpp;
        fb_bitfield red, green, blue, transp;
    };
    static const Layout kLayouts[] = {
        {"rgb565", 16, {11, 5, 0}, {5, 6, 0}, {0, 5, 0}, {0, 0, 0}},
        {"rgb888", 24, {16, 8, 0}, {8, 8, 0}, {0, 8, 0}, {0, 0, 0}},
        {"xrgb8888", 32, {16, 8, 0}, {8, 8, 0}, {0, 8, 0}, {0, 0, 0}},
        {"xbgr8888", 32, {0, 8, 0}, {8, 8, 0}, {16, 8, 0}, {0, 0, 0}},
    };
    // An unknown name leaves the configuration untouched.
    for (const Layout& l : kLayouts)
        if (name == l.name) {
            c->bits_per_pixel = l.bpp;
            c->red = l.red;
            c->green = l.green;
            c->blue = l.blue;
            c->transp = l.transp;
            return true;
        }
    return false;
}

// Changes one setting in a copy of the configuration and applies the whole copy. The lock is not
// held here, because framebuffer_config() and configure_framebuffer() each take it and it is not
// recursive.
bool fb_configure(const std::string& key, const std::string& value)
{
    FramebufferConfig c = framebuffer_config();
    if (key == "format") {
        if (!set_format(&c, value))
            return false;
        configure_framebuffer(c);
        return true;
    }
    char* end;
    // Base 0 lets the prefix choose the base: "0x10" is 16 and "010" is 8.
    long v = strtol(value.c_str(), &end, 0);
    // An empty value would parse as 0 with nothing left over, so it needs its own test; "12x" is
    // refused for the rest after the number.
    if (value.empty() || *end)
        return false;
    uint32_t u = static_cast<uint32_t>(v);
    struct Field {
        const char* key;
        uint32_t FramebufferConfig::*field;
    };
    // Holds the settings that are plain uint32_t fields; those of other types are handled one by
    // one below.
    static const Field kFields[] = {
        {"xres", &FramebufferConfig::xres},
        {"yres", &FramebufferConfig::yres},
        {"yres_virtual", &FramebufferConfig::yres_virtual},
        {"bpp", &FramebufferConfig::bits_per_pixel},
        {"pixclock", &FramebufferConfig::pixclock},
        {"left_margin", &FramebufferConfig::left_margin},
        {"right_margin", &FramebufferConfig::right_margin},
        {"upper_margin", &FramebufferConfig::upper_margin},
        {"lower_margin", &FramebufferConfig::lower_margin},
        {"refresh_hz", &FramebufferConfig::refresh_hz},
    };
    bool known = false;
    for (const Field& f : kFields)
        if (key == f.key) {
            c.*f.field = u;
            known = true;
        }
    // A line_length or smem_len set here replaces the computed value, even when it is 0, and stays
    // in force through later changes to the resolution or depth.
    if (key == "width_mm" || key == "height_mm") {
        (key == "width_mm" ? c.width_mm : c.height_mm) = static_cast<int32_t>(v);
        known = true;
    } else if (key == "line_length" || key == "smem_len") {
        (key == "line_length" ? c.line_length : c.smem_len) = u;
        known = true;
    } else if (key == "graphics_node" || key == "legacy_node") {
        (key == "graphics_node" ? c.graphics_node : c.legacy_node) = v != 0;
        known = true;
    } else if (key == "graphics_node_error" || key == "legacy_node_error") {
        (key == "graphics_node_error" ? c.graphics_node_error : c.legacy_node_error) = static_cast<int>(v);
        known = true;
    }
    // An accepted key rebuilds the display memory even if the value is the same as before; an
    // unknown one leaves it alone.
    if (known)
        configure_framebuffer(c);
    return known;
}

// The first framebuffer node, a character device of the framebuffers' major.
const Driver fb_driver = {"fb",    fb_open, fb_ioctl, nullptr, fb_reset,      fb_configure,
                          nullptr, nullptr, nullptr,  nullptr, makedev(29, 0)};

// The constructor runs during static initialization. Taking the address of the lock also creates
// the display at that point.
struct Registration {
    Registration()
    {
        register_driver(&fb_driver);
        hold_across_fork(&fb::display().lock);
    }
} registration;

} // namespace

// The value depends on the 4096-byte block alone: offsets 0 to 4095 hold 0x5A, 4096 to 8191 hold
// 0xA5, and so on in turn. Memory nobody has drawn to can thus be told from a cleared screen.
uint8_t framebuffer_boot_byte(size_t offset)
{
    // Bands of two patterns, neither of them zero.
    return (offset / 4096) % 2 ? 0xA5 : 0x5A;
}

namespace fb {

// Created on the first call, so it can be used from other static initializers whatever their
// order.
Display& display()
{
    static Display* d = new Display; // never destroyed: wrappers may run during exit
    return *d;
}

} // namespace fb

// Descriptors and mappings made before this call go on showing the old memory; a caller has to
// open the node again to reach the new one.
void configure_framebuffer(const FramebufferConfig& config)
{
    InKernel inside; // the display memory is the kernel's own: uncounted, unfailed
    fb::Display& d = fb::display();
    std::lock_guard<std::mutex> guard(d.lock);
    drop_memory(d);
    d.config = config;
    make_memory(d);
}

// Returns a copy taken under the lock. Changing it has no effect until it is passed to
// configure_framebuffer().
FramebufferConfig framebuffer_config()
{
    fb::Display& d = fb::display();
    std::lock_guard<std::mutex> guard(d.lock);
    return d.config;
}

// The counters start from 0 again after each reset or configuration change, so a reading covers
// the time since the last one.
FramebufferReading framebuffer_reading()
{
    fb::Display& d = fb::display();
    std::lock_guard<std::mutex> guard(d.lock);
    return d.reading;
}

} // namespace simk
