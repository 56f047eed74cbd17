// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// The "gpu0" allocation device: pmem sub-buffers, ashmem regions and framebuffer slots.
#include "gralloc_allocator.h"
#include "gralloc_priv.h"

#include <cutils/ashmem.h>
#include <hardware/graphics.h>
#include <log/log.h>

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

constexpr char kPmemDevice[] = "/dev/pmem";
constexpr size_t kLimpModeSize = 0x800000; /* bytes, when the driver will not tell */
constexpr uint32_t kRoundTo = 4096;        /* bytes, whatever the page size */
// The largest buffer whose page-rounded size the handle's signed 32-bit size still holds.
constexpr uint64_t kMaxBufferSize = 0x7FFFF000; /* bytes */

constexpr int kPmemUsage = GRALLOC_USAGE_HW_TEXTURE | GRALLOC_USAGE_HW_RENDER | GRALLOC_USAGE_HW_2D;

SimpleBestFitAllocator pmem_allocator;

void lock_allocator()
{
    pmem_allocator.lock_for_fork();
}

void unlock_allocator()
{
    pmem_allocator.unlock_after_fork();
}

private_module_t* module_of(alloc_device_t* dev)
{
    return reinterpret_cast<private_module_t*>(dev->common.module);
}

// 0 for a format that is not a plain packed one.
int bytes_per_pixel(int format)
{
    switch (format) {
    case HAL_PIXEL_FORMAT_RGBA_8888:
    case HAL_PIXEL_FORMAT_RGBX_8888:
    case HAL_PIXEL_FORMAT_BGRA_8888:
        return 4;
    case HAL_PIXEL_FORMAT_RGB_888:
        return 3;
    case HAL_PIXEL_FORMAT_RGB_565:
    case HAL_PIXEL_FORMAT_RGBA_5551:
    case HAL_PIXEL_FORMAT_RGBA_4444:
        return 2;
    default:
        return 0;
    }
}

// Sizes a w x h image of the format: 0 with size (bytes) and stride (px), or -22.
int image_size(int w, int h, int format, uint64_t* size, int* stride)
{
    // A zero-sized buffer would own an offset it never reserved; a negative one would wrap.
    if (w <= 0 || h <= 0)
        return -EINVAL;
    const uint64_t w64 = static_cast<uint64_t>(w), h64 = static_cast<uint64_t>(h);
    if (format == HAL_PIXEL_FORMAT_YCbCr_422_SP || format == HAL_PIXEL_FORMAT_YCbCr_420_SP) {
        const uint64_t luma_stride = (w64 + 1) & ~1ull;
        if (format == HAL_PIXEL_FORMAT_YCbCr_420_SP)
            *size = luma_stride * h64 * 2;
        else
            *size = luma_stride * ((h64 + 1) & ~1ull) + (((w64 / 2) * h64) / 2) * 2;
        *stride = static_cast<int>(luma_stride);
    } else {
        const int bpp = bytes_per_pixel(format);
        if (!bpp)
            return -EINVAL;
        const uint64_t bytes_per_row = (w64 * bpp + 3) & ~3ull;
        *size = bytes_per_row * h64;
        *stride = static_cast<int>(bytes_per_row / bpp);
    }
    return *size <= kMaxBufferSize ? 0 : -EINVAL;
}

// The master set-up decision: 0 when the master is usable, otherwise why not. The caller
// holds module_lock.
int pmem_master_status_locked(private_module_t* m)
{
    if (m->pmem_fd == -1) {
        int err = pmem_open_master_locked(m);
        // An error is kept so that later requests fail at once; -1 (EPERM) reads as "not set
        // up" and is tried again.
        if (err)
            m->pmem_fd = err;
        return err;
    }
    return m->pmem_fd >= 0 ? 0 : m->pmem_fd;
}

// Connects a descriptor of its own to the block at offset; the descriptor or -errno.
int pmem_connect_block(private_module_t* m, uint32_t offset, uint32_t size)
{
    int fd = open(kPmemDevice, O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return -errno;
    pmem_region sub = {offset, size};
    if (ioctl(fd, PMEM_CONNECT, m->pmem_fd) < 0 || ioctl(fd, PMEM_MAP, &sub) < 0) {
        int err = -errno;
        close(fd);
        return err;
    }
    return fd;
}

// Gives hnd a pmem block of its size; 0 or a negative errno value.
int alloc_pmem(private_module_t* m, private_handle_t* hnd)
{
    const uint32_t size = static_cast<uint32_t>(hnd->size);
    ssize_t offset = pmem_allocator.allocate(size, 0);
    if (offset < 0)
        return -ENOMEM;
    int fd = pmem_connect_block(m, static_cast<uint32_t>(offset), size);
    if (fd < 0) {
        pmem_allocator.deallocate(offset);
        return fd;
    }
    // The block is reached through the master mapping here, so it starts out mapped.
    char* base = static_cast<char*>(m->pmem_base) + offset;
    memset(base, 0, size);
    hnd->fd = fd;
    hnd->flags = private_handle_t::kHandlePmem;
    hnd->offset = static_cast<int>(offset);
    hnd->base = static_cast<int>(reinterpret_cast<intptr_t>(base));
    hnd->lock_state = static_cast<int>(private_handle_t::kLockMapped);
    return 0;
}

int alloc_ashmem(private_handle_t* hnd)
{
    int fd = ashmem_create_region("gralloc-buffer", static_cast<uint32_t>(hnd->size));
    // A program this process starts is not handed the buffer.
    if (fd >= 0 && fcntl(fd, F_SETFD, FD_CLOEXEC) < 0) {
        const int saved = errno;
        close(fd);
        errno = saved;
        fd = -1;
    }
    if (fd < 0) {
        int err = -errno;
        __android_log_print(ANDROID_LOG_ERROR, kLogTag, "couldn't create ashmem (%s)", strerror(-err));
        return err;
    }
    hnd->fd = fd;
    return 0;
}

size_t round_to_pages(size_t size)
{
    return (size + kRoundTo - 1) & ~static_cast<size_t>(kRoundTo - 1);
}

// A buffer's size rounded to whole pages; 0 for a size no buffer can have: an empty buffer
// would own an offset it never reserved, and the rounding must not wrap.
size_t rounded_buffer_size(size_t size)
{
    if (size == 0 || size > kMaxBufferSize)
        return 0;
    return round_to_pages(size);
}

// The pmem and ashmem path for a rounded size. master_err is the pmem master's state (0:
// usable) as the caller learned it, under the module_lock it holds or takes; only a usage
// that wants pmem reads it.
int alloc_buffer(private_module_t* m, size_t size, int usage, int master_err, buffer_handle_t* handle)
{
    private_handle_t* hnd = handle_new(0, static_cast<int>(size));
    int err = hnd ? 0 : -ENOMEM;

    bool ashmem = true;
    if (hnd && (usage & kPmemUsage)) {
        // Without a usable master only the 2D engine's buffers fail; the others fall back.
        err = master_err;
        if (err && (usage & GRALLOC_USAGE_HW_2D)) {
            __android_log_print(ANDROID_LOG_ERROR, kLogTag, "couldn't open pmem (%s)", strerror(-err));
            ashmem = false;
        } else if (!err) {
            err = alloc_pmem(m, hnd);
            ashmem = false;
        }
    }
    if (hnd && ashmem)
        err = alloc_ashmem(hnd);

    if (err) {
        __android_log_print(ANDROID_LOG_ERROR, kLogTag, "gralloc failed err=%s", strerror(-err));
        if (hnd)
            handle_delete(hnd);
        return err;
    }
    *handle = &hnd->common;
    return 0;
}

uint32_t slot_size(const private_module_t* m)
{
    return m->fix_info.line_length * m->var_info.yres; /* bytes */
}

} // namespace

int gpu_alloc(alloc_device_t* dev, int w, int h, int format, int usage, buffer_handle_t* handle, int* stride)
{
    if (!handle || !stride)
        return -EINVAL;
    uint64_t size;
    int row_stride;
    int err = image_size(w, h, format, &size, &row_stride);
    if (err)
        return err;
    if (usage & GRALLOC_USAGE_HW_FB)
        err = gpu_alloc_framebuffer(dev, size, usage, handle);
    else
        err = gpu_alloc_buffer(dev, size, usage, handle);
    if (err < 0)
        return err;
    *stride = row_stride;
    return 0;
}

int gpu_free(alloc_device_t* dev, buffer_handle_t handle)
{
    if (validate_handle(handle) < 0)
        return -EINVAL;
    private_module_t* m = module_of(dev);
    auto* hnd = reinterpret_cast<private_handle_t*>(const_cast<native_handle_t*>(handle));
    // Only what this device made here is its to release: any other handle's offset would give
    // back a block or a slot some other buffer holds.
    if (origin_of(hnd) != HandleOrigin::kMade)
        return refuse_handle(hnd);

    if (hnd->flags & private_handle_t::kHandleFramebuffer) {
        MutexGuard guard(&m->module_lock);
        uint32_t index = static_cast<uint32_t>(hnd->offset) / slot_size(m);
        if (index < 32)
            m->fb_slots_used &= ~(1u << index);
        // The frame stays on screen, but the next post must not release a freed handle.
        if (m->posted_buffer == handle)
            m->posted_buffer = nullptr;
    } else {
        if ((hnd->flags & private_handle_t::kHandlePmem) && hnd->fd >= 0) {
            pmem_region sub = {static_cast<unsigned long>(hnd->offset), static_cast<unsigned long>(hnd->size)};
            int ret = ioctl(hnd->fd, PMEM_UNMAP, &sub);
            if (ret < 0)
                // The block stays reserved: the driver may still have it mapped.
                __android_log_print(ANDROID_LOG_ERROR, kLogTag,
                                    "PMEM_UNMAP failed (%s), fd=%d, sub.offset=%lu, sub.size=%lu", strerror(errno),
                                    hnd->fd, sub.offset, sub.len);
            else if (ret == 0)
                pmem_allocator.deallocate(static_cast<uint32_t>(hnd->offset));
        }
        terminateBuffer(&m->base, hnd);
    }
    close(hnd->fd);
    handle_delete(hnd);
    return 0;
}

int gpu_alloc_buffer(alloc_device_t* dev, size_t size, int usage, buffer_handle_t* handle)
{
    const size_t rounded = rounded_buffer_size(size);
    if (!rounded)
        return -EINVAL;
    private_module_t* m = module_of(dev);
    return alloc_buffer(m, rounded, usage, (usage & kPmemUsage) ? pmem_open_master(m) : 0, handle);
}

int gpu_alloc_framebuffer(alloc_device_t* dev, size_t size, int usage, buffer_handle_t* handle)
{
    MutexGuard guard(&module_of(dev)->module_lock);
    return gpu_alloc_framebuffer_locked(dev, size, usage, handle);
}

int gpu_alloc_framebuffer_locked(alloc_device_t* dev, size_t size, int usage, buffer_handle_t* handle)
{
    private_module_t* m = module_of(dev);
    if (!m->fb_handle) {
        int err = mapFrameBufferLocked(m);
        if (err < 0)
            return err;
    }
    const uint32_t slot = slot_size(m);
    // A slot handle must not reach past its screen, nor past the framebuffer memory.
    if (size == 0 || size > slot)
        return -EINVAL;

    if (m->fb_buffer_count == 1) {
        // No page flipping: a contiguous buffer of one screen, shown by copying. The 2D bits
        // rule out the ashmem fall-back; module_lock is already held for the master set-up.
        int pmem_usage = (usage & ~(GRALLOC_USAGE_HW_FB | GRALLOC_USAGE_HW_2D)) | GRALLOC_USAGE_HW_2D;
        const size_t rounded = rounded_buffer_size(slot);
        if (!rounded)
            return -EINVAL;
        return alloc_buffer(m, rounded, pmem_usage, pmem_master_status_locked(m), handle);
    }

    // Slots are bits of a 32-bit word.
    const uint32_t count = m->fb_buffer_count < 32 ? m->fb_buffer_count : 32;
    const uint32_t all = count == 32 ? ~0u : (1u << count) - 1;
    if (m->fb_slots_used >= all)
        return -ENOMEM;

    private_handle_t* hnd =
        handle_new(private_handle_t::kHandleFramebuffer | private_handle_t::kHandlePmem, static_cast<int>(size));
    if (!hnd)
        return -ENOMEM;
    hnd->fd = fcntl(m->fb_handle->fd, F_DUPFD_CLOEXEC, 0);
    if (hnd->fd < 0) {
        int err = -errno;
        handle_delete(hnd);
        return err;
    }
    uint32_t i = 0;
    while (m->fb_slots_used & (1u << i))
        i++;
    m->fb_slots_used |= 1u << i;
    hnd->offset = static_cast<int>(i * slot);
    hnd->base = m->fb_handle->base + hnd->offset;
    *handle = &hnd->common;
    return 0;
}

int pmem_open_master(private_module_t* m)
{
    MutexGuard guard(&m->module_lock);
    return pmem_master_status_locked(m);
}

int pmem_open_master_locked(private_module_t* m)
{
    int fd = open(kPmemDevice, O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return -errno;

    size_t size;
    pmem_region region = {0, 0};
    if (ioctl(fd, PMEM_GET_TOTAL_SIZE, &region) < 0) {
        __android_log_print(ANDROID_LOG_ERROR, kLogTag, "PMEM_GET_TOTAL_SIZE failed, limp mode");
        size = kLimpModeSize;
    } else {
        size = region.len;
    }
    // A master whose allocator cannot be sized is not usable. One sized by an earlier attempt
    // that failed afterwards (and is tried again) keeps its size, which the region must hold.
    int err = 0;
    if (pmem_allocator.size() == 0) {
        ssize_t sized = pmem_allocator.setSize(size);
        err = sized < 0 ? static_cast<int>(sized) : 0;
    } else if (pmem_allocator.size() > round_to_pages(size)) {
        err = -EINVAL;
    }
    void* base = nullptr;
    if (!err) {
        base = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (base == MAP_FAILED)
            err = -errno;
    }
    if (err) {
        close(fd);
        m->pmem_fd = -1;
        m->pmem_base = nullptr;
        return err;
    }
    m->pmem_fd = fd;
    m->pmem_base = base;
    return 0;
}

int terminateBuffer(gralloc_module_t const* module, private_handle_t* hnd)
{
    const uint32_t state = static_cast<uint32_t>(hnd->lock_state);
    if (state & private_handle_t::kLockCountMask)
        __android_log_print(ANDROID_LOG_ERROR, kLogTag, "[terminate] handle %p still locked (state=%08x)", hnd, state);
    // A pmem buffer made here lives inside the master mapping, which stays.
    if ((state & private_handle_t::kLockMapped) &&
        !((hnd->flags & private_handle_t::kHandlePmem) && origin_of(hnd) == HandleOrigin::kMade))
        unmap_buffer(module, hnd);
    return 0;
}

void hold_allocator_across_fork()
{
    pthread_atfork(lock_allocator, unlock_allocator, unlock_allocator);
}
