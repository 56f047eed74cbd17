// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// The "fb0" framebuffer device: the display's description, and posting a frame by page flip
// to a framebuffer slot or by copying any other buffer into the first screen.
#include "gralloc_priv.h"

#include <hardware/graphics.h>
#include <log/log.h>

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>

namespace {

constexpr char kPostFunction[] = "int fb_post(framebuffer_device_t*, const native_handle*)";

private_module_t* module_of(framebuffer_device_t* dev)
{
    return reinterpret_cast<private_module_t*>(dev->common.module);
}

private_handle_t* as_private(buffer_handle_t handle)
{
    return reinterpret_cast<private_handle_t*>(const_cast<native_handle_t*>(handle));
}

int format_of(uint32_t bits_per_pixel)
{
    switch (bits_per_pixel) {
    case 32:
        return HAL_PIXEL_FORMAT_RGBA_8888;
    case 24:
        return HAL_PIXEL_FORMAT_RGBX_8888;
    default:
        return HAL_PIXEL_FORMAT_RGB_565;
    }
}

// The display as the module mapped it; 0, or -22 for a depth with no whole byte per pixel.
int describe_display(const private_module_t* m, framebuffer_device_t* dev)
{
    const uint32_t bytes_per_pixel = m->var_info.bits_per_pixel / 8;
    if (bytes_per_pixel == 0)
        return -EINVAL;
    dev->flags = 0;
    dev->width = m->var_info.xres;
    dev->height = m->var_info.yres;
    dev->stride = m->fix_info.line_length / bytes_per_pixel;
    dev->format = format_of(m->var_info.bits_per_pixel);
    dev->xdpi = m->xdpi;
    dev->ydpi = m->ydpi;
    dev->fps = m->fps;
    dev->minSwapInterval = 1;
    dev->maxSwapInterval = 1;
    return 0;
}

// Lets the shown buffer go. The caller holds module_lock, which its free takes too, so that it
// cannot be freed between being read here and being unlocked.
void release_posted(private_module_t* m)
{
    if (m->posted_buffer) {
        m->base.unlock(&m->base, m->posted_buffer);
        m->posted_buffer = nullptr;
    }
}

// Pans the display to the slot and waits for the vertical blank. The slot is held while it is
// shown: the previous buffer's release and the new one's record take one hold of module_lock
// before the pan, taken back if the pan or the wait fails, which is only logged.
int post_page_flip(private_module_t* m, buffer_handle_t buffer)
{
    gralloc_module_t* module = &m->base;
    {
        MutexGuard guard(&m->module_lock);
        release_posted(m);
        // A slot whose hold was refused (a writer still has it) is shown but not recorded, so
        // that the next post does not release a lock it never took.
        if (module->lock(module, buffer, kPostUsage, 0, 0, static_cast<int>(m->var_info.xres),
                         static_cast<int>(m->var_info.yres), nullptr) == 0)
            m->posted_buffer = buffer;
    }
    // Addresses are compared as unsigned words: the handle keeps them in signed integers.
    const uint32_t offset =
        static_cast<uint32_t>(as_private(buffer)->base) - static_cast<uint32_t>(m->fb_handle->base); /* bytes */
    m->var_info.activate = FB_ACTIVATE_VBL;
    m->var_info.yoffset = offset / m->fix_info.line_length;

    const char* failed = nullptr;
    uint32_t crtc = 0;
    if (ioctl(m->fb_handle->fd, FBIOPAN_DISPLAY, &m->var_info) == -1)
        failed = "FBIOPAN_DISPLAY";
    else if (ioctl(m->fb_handle->fd, FBIO_WAITFORVSYNC, &crtc) < 0)
        failed = "FBIO_WAITFORVSYNC";
    if (failed) {
        const int err = errno;
        __android_log_print(ANDROID_LOG_ERROR, kLogTag, "%s::%s fail(%s)", kPostFunction, failed, strerror(err));
        MutexGuard guard(&m->module_lock);
        if (m->posted_buffer == buffer)
            release_posted(m);
    }
    return 0;
}

// Copies the buffer into the first screen. The framebuffer memory keeps the one mapping made
// when the display was taken on, which slot addresses and pan offsets are computed from.
int post_copy(private_module_t* m, buffer_handle_t buffer)
{
    gralloc_module_t* module = &m->base;
    buffer_handle_t screen = &m->fb_handle->common;
    const int w = static_cast<int>(m->var_info.xres), h = static_cast<int>(m->var_info.yres);

    void* dst = nullptr;
    void* src = nullptr;
    // A refused lock holds nothing.
    int err = module->lock(module, screen, GRALLOC_USAGE_SW_WRITE_RARELY, 0, 0, w, h, &dst);
    if (err)
        return err;
    err = module->lock(module, buffer, GRALLOC_USAGE_SW_READ_RARELY, 0, 0, w, h, &src);
    if (err) {
        module->unlock(module, screen);
        return err;
    }
    // A buffer smaller than a screen gives what it holds, and no byte past its end.
    size_t bytes = static_cast<size_t>(m->fix_info.line_length) * m->var_info.yres;
    const size_t held = static_cast<uint32_t>(as_private(buffer)->size);
    if (held < bytes)
        bytes = held;
    memcpy(dst, src, bytes);
    module->unlock(module, buffer);
    module->unlock(module, screen);
    return 0;
}

} // namespace

int fb_device_open(const hw_module_t* module, const char* name, hw_device_t** device)
{
    if (!name || strcmp(name, GRALLOC_HARDWARE_FB0) != 0)
        return -EINVAL;

    // Opening the allocation device is what proves the module usable; nothing of it is kept.
    hw_device_t* gpu = nullptr;
    int err = module->methods->open(module, GRALLOC_HARDWARE_GPU0, &gpu);
    if (err < 0)
        return err;
    gpu->close(gpu);

    auto* dev = device_new<framebuffer_device_t>(module, fb_device_close);
    if (!dev)
        return -ENOMEM;
    dev->setSwapInterval = fb_set_swap_interval;
    dev->post = fb_post;

    private_module_t* m = module_of(dev);
    err = lock_and_map_framebuffer(m);
    if (err >= 0)
        err = describe_display(m, dev);
    if (err < 0) {
        free(dev);
        return err;
    }
    *device = &dev->common;
    return 0;
}

int fb_set_swap_interval(framebuffer_device_t* dev, int interval)
{
    if (!dev || interval < dev->minSwapInterval || interval > dev->maxSwapInterval)
        return -EINVAL;
    return 0;
}

int fb_post(framebuffer_device_t* dev, buffer_handle_t buffer)
{
    if (validate_handle(buffer) < 0)
        return -EINVAL;
    private_module_t* m = module_of(dev);
    if (as_private(buffer)->flags & private_handle_t::kHandleFramebuffer)
        return post_page_flip(m, buffer);
    {
        MutexGuard guard(&m->module_lock);
        release_posted(m);
    }
    return post_copy(m, buffer);
}

int fb_device_close(hw_device_t* device)
{
    // The framebuffer stays mapped and a shown slot stays held.
    free(device);
    return 0;
}

int lock_and_map_framebuffer(private_module_t* m)
{
    MutexGuard guard(&m->module_lock);
    return mapFrameBufferLocked(m);
}
