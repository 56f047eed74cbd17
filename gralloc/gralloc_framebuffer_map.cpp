// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// The one-time mapping of the display memory: screen information, page flipping set-up,
// refresh rate and density, and the handle of the whole framebuffer memory.
#include "gralloc_priv.h"

#include <log/log.h>
#include <render2d/qmx2drender.h>

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

constexpr const char* kDevicePatterns[] = {"/dev/graphics/fb%u", "/dev/fb%u"};
constexpr uint32_t kDefaultRefresh = 60000; /* mHz */
constexpr float kDefaultDpi = 160.0f;
constexpr float kMmPerInch = 25.4f;

// Opens the display's node, trying each name in turn; the descriptor or -errno.
int open_framebuffer_device()
{
    char name[64];
    int err = -ENOENT;
    for (const char* pattern : kDevicePatterns) {
        snprintf(name, sizeof(name), pattern, 0u);
        int fd = open(name, O_RDWR | O_CLOEXEC, 0);
        if (fd >= 0)
            return fd;
        err = -errno;
    }
    __android_log_print(ANDROID_LOG_ERROR, kLogTag, "%s::open(%s) fail\n",
                        "int mapFrameBufferLocked(private_module_t*)", name);
    return err;
}

// Asks for two screens of virtual height; true when the driver granted page flipping.
bool setup_page_flipping(int fd, fb_var_screeninfo* info)
{
    info->reserved[0] = 0;
    info->reserved[1] = 0;
    info->reserved[2] = 0;
    info->xoffset = 0;
    info->yoffset = 0;
    info->activate = FB_ACTIVATE_NOW;
    info->yres_virtual = info->yres * 2;

    bool page_flip = true;
    if (ioctl(fd, FBIOPUT_VSCREENINFO, info) == -1) {
        info->yres_virtual = info->yres;
        __android_log_print(ANDROID_LOG_WARN, kLogTag, "FBIOPUT_VSCREENINFO failed, page flipping not supported");
        page_flip = false;
    }
    if (info->yres_virtual < info->yres * 2) {
        info->yres_virtual = info->yres;
        page_flip = false;
        __android_log_print(ANDROID_LOG_WARN, kLogTag, "page flipping not supported (yres_virtual=%d, requested=%d)",
                            info->yres_virtual, info->yres * 2);
    }
    return page_flip;
}

// The driver's pixclock is read as a pixel rate (Hz); mHz, 60 Hz when it gives none.
uint32_t refresh_rate(const fb_var_screeninfo& info)
{
    uint64_t frame_total = static_cast<uint64_t>(info.upper_margin + info.lower_margin + info.yres) *
                           (info.left_margin + info.right_margin + info.xres); /* px */
    uint32_t refresh = frame_total ? static_cast<uint32_t>(info.pixclock / frame_total) * 1000u : 0;
    return refresh ? refresh : kDefaultRefresh;
}

// A driver that gives no physical size is taken for a 160 dpi screen.
void default_physical_size(fb_var_screeninfo* info)
{
    if (static_cast<int>(info->width) <= 0 || static_cast<int>(info->height) <= 0) {
        info->width = static_cast<uint32_t>((info->xres * kMmPerInch) / kDefaultDpi + 0.5f);
        info->height = static_cast<uint32_t>((info->yres * kMmPerInch) / kDefaultDpi + 0.5f);
    }
}

void log_screen(int fd, const fb_fix_screeninfo& finfo, const fb_var_screeninfo& info, float xdpi, float ydpi,
                float fps)
{
    __android_log_print(ANDROID_LOG_INFO, kLogTag,
                        "using (fd=%d)\n"
                        "id           = %s\n"
                        "xres         = %d px\n"
                        "yres         = %d px\n"
                        "xres_virtual = %d px\n"
                        "yres_virtual = %d px\n"
                        "bpp          = %d\n"
                        "r            = %2u:%u\n"
                        "g            = %2u:%u\n"
                        "b            = %2u:%u\n"
                        "upper_margin = %d\n"
                        "lower_margin = %d\n"
                        "left_margin  = %d\n"
                        "right_margin = %d\n"
                        "pixclock     = %d\n",
                        fd, finfo.id, info.xres, info.yres, info.xres_virtual, info.yres_virtual, info.bits_per_pixel,
                        info.red.offset, info.red.length, info.green.offset, info.green.length, info.blue.offset,
                        info.blue.length, info.upper_margin, info.lower_margin, info.left_margin, info.right_margin,
                        info.pixclock);
    __android_log_print(ANDROID_LOG_INFO, kLogTag,
                        "width        = %d mm (%f dpi)\n"
                        "height       = %d mm (%f dpi)\n"
                        "refresh rate = %.2f Hz\n",
                        info.width, xdpi, info.height, ydpi, fps);
}

// Reads and sets up the display on fd; 0 or -errno. Nothing of the module changes here.
int read_screen(int fd, fb_fix_screeninfo* finfo, fb_var_screeninfo* info, bool* page_flip)
{
    if (ioctl(fd, FBIOGET_FSCREENINFO, finfo) == -1 || ioctl(fd, FBIOGET_VSCREENINFO, info) == -1)
        return -errno;
    *page_flip = setup_page_flipping(fd, info);
    if (ioctl(fd, FBIOGET_VSCREENINFO, info) == -1)
        return -errno;
    // Slots, the slot count and the density all divide by these.
    if (info->xres == 0 || info->yres == 0)
        return -EINVAL;
    return 0;
}

// Maps the whole framebuffer memory behind a handle of its own; 0 or -errno.
int map_framebuffer_memory(int fd, uint32_t fb_size, private_handle_t** out)
{
    private_handle_t* hnd = handle_new(private_handle_t::kHandlePmem, static_cast<int>(fb_size));
    if (!hnd)
        return -ENOMEM;
    hnd->fd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (hnd->fd < 0) {
        int err = -errno;
        handle_delete(hnd);
        return err;
    }
    void* vaddr = mmap(nullptr, fb_size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (vaddr == MAP_FAILED) {
        int err = -errno;
        __android_log_print(ANDROID_LOG_ERROR, kLogTag, "Error mapping the framebuffer (%s)", strerror(-err));
        close(hnd->fd);
        handle_delete(hnd);
        return err;
    }
    hnd->base = static_cast<int>(reinterpret_cast<intptr_t>(vaddr));
    // This is the framebuffer's one mapping: a software lock of the handle must not map it
    // again, since slot addresses and pan offsets are computed from this base.
    hnd->lock_state = static_cast<int>(private_handle_t::kLockMapped);
    memset(vaddr, 0, fb_size);
    *out = hnd;
    return 0;
}

} // namespace

int mapFrameBufferLocked(private_module_t* m)
{
    if (m->fb_handle)
        return 0;

    int fd = open_framebuffer_device();
    if (fd < 0)
        return fd;

    fb_fix_screeninfo finfo;
    fb_var_screeninfo info;
    bool page_flip = false;
    int err = read_screen(fd, &finfo, &info, &page_flip);
    if (err) {
        close(fd);
        return err;
    }

    const uint32_t refresh = refresh_rate(info); /* mHz */
    default_physical_size(&info);
    const float xdpi = (info.xres * kMmPerInch) / info.width;
    const float ydpi = (info.yres * kMmPerInch) / info.height;
    const float fps = refresh / 1000.0f;
    log_screen(fd, finfo, info, xdpi, ydpi, fps);

    if (ioctl(fd, FBIOGET_FSCREENINFO, &finfo) == -1)
        err = -errno;
    else if (finfo.smem_len == 0)
        err = -EINVAL; // a display without memory
    if (err) {
        close(fd);
        return err;
    }

    // The module takes the display on only once its memory is mapped: a failure leaves it as
    // if never mapped, and the next caller tries again.
    const uint32_t fb_size = (info.yres_virtual * finfo.line_length + 4095) & ~4095u; /* bytes */
    private_handle_t* hnd = nullptr;
    err = map_framebuffer_memory(fd, fb_size, &hnd);
    if (err) {
        close(fd);
        return err;
    }
    m->fb_flags = page_flip ? private_module_t::kFbPageFlip : 0;
    m->var_info = info;
    m->fix_info = finfo;
    m->xdpi = xdpi;
    m->ydpi = ydpi;
    m->fps = fps;
    m->fb_buffer_count = info.yres_virtual / info.yres;
    m->fb_slots_used = 0;
    m->fb_handle = hnd;
    Qmx2DRender::Init2DRender();
    // fd stays open with the mapping for the life of the process.
    return 0;
}
