// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// The images of a blit: handles of the graphics module's shape and bytes that lie within the
// memory behind them, checked before the engine is given them, then described in the engine's
// records and, when the caller has no mapping of its own, mapped once for the whole region.
#include "copybit_priv.h"

#include <board/pmem.h>
#include <gralloc/gralloc_handle.h>
#include <hardware/graphics.h>
#include <log/log.h>

#include <errno.h>
#include <linux/fb.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The engine names the memory behind a descriptor by the lowest kind bit of the handle.
uint32_t memory_type(int flags)
{
    for (uint32_t bit = 0x01; bit <= 0x10; bit <<= 1)
        if (static_cast<uint32_t>(flags) & bit)
            return bit;
    return 0;
}

bool has_handle_shape(const native_handle_t* h)
{
    return h->version == static_cast<int>(sizeof(native_handle_t)) && h->numInts == private_handle_t::kNumInts &&
           h->numFds == private_handle_t::kNumFds &&
           reinterpret_cast<const private_handle_t*>(h)->magic == private_handle_t::kHandleMagic;
}

// Bytes of a w x h image as the engine reads it: rows padded to 4 bytes; the semi-planar
// formats follow their luma rows with one chroma row for every two. False for a format whose
// layout is not known here.
bool image_bytes(const copybit_image_t& image, uint64_t* bytes)
{
    const uint64_t w = image.w, h = image.h;
    uint64_t bytes_per_pixel;
    switch (image.format) {
    case HAL_PIXEL_FORMAT_RGBA_8888:
    case HAL_PIXEL_FORMAT_RGBX_8888:
    case HAL_PIXEL_FORMAT_BGRA_8888:
        bytes_per_pixel = 4;
        break;
    case HAL_PIXEL_FORMAT_RGB_888:
        bytes_per_pixel = 3;
        break;
    case HAL_PIXEL_FORMAT_RGB_565:
    case HAL_PIXEL_FORMAT_RGBA_5551:
    case HAL_PIXEL_FORMAT_RGBA_4444:
        bytes_per_pixel = 2;
        break;
    case HAL_PIXEL_FORMAT_YCbCr_422_SP:
    case HAL_PIXEL_FORMAT_YCbCr_420_SP: {
        // Below 2^33 bytes each, so neither the product nor the sum wraps.
        const uint64_t pitch = (w + 1) & ~uint64_t{1};
        *bytes = pitch * h + pitch * ((h + 1) / 2);
        return true;
    }
    default:
        return false;
    }
    *bytes = ((w * bytes_per_pixel + 3) & ~uint64_t{3}) * h; // below 2^35 times 2^32: no wrap
    return true;
}

// The byte range of the file behind fd that its memory covers: the framebuffer's display
// memory, the region a pmem file has mapped, or the whole of a plain file.
int memory_range(int fd, int flags, uint64_t* start, uint64_t* end)
{
    if (flags & private_handle_t::kHandleFramebuffer) {
        fb_fix_screeninfo fix;
        if (ioctl(fd, FBIOGET_FSCREENINFO, &fix) < 0)
            return -errno;
        *start = 0;
        *end = fix.smem_len;
        return 0;
    }
    if (flags & private_handle_t::kHandlePmem) {
        pmem_region region = {};
        if (ioctl(fd, PMEM_GET_SIZE, &region) < 0)
            return -errno;
        *start = region.offset;
        *end = uint64_t{region.offset} + region.len;
        return 0;
    }
    struct stat st;
    if (fstat(fd, &st) < 0)
        return -errno;
    if (!S_ISREG(st.st_mode))
        return -ENODEV;
    *start = 0;
    *end = static_cast<uint64_t>(st.st_size);
    return 0;
}

} // namespace

StretchImage::~StretchImage()
{
    if (mapping_)
        munmap(mapping_, mapping_length_);
}

int StretchImage::prepare(const copybit_image_t& image, bool writable)
{
    const auto* handle = reinterpret_cast<const private_handle_t*>(image.handle);
    if (!has_handle_shape(image.handle)) {
        __android_log_print(ANDROID_LOG_ERROR, kLogTag, "stretch_copybit::invalid handle (at %p)", handle);
        return -EINVAL;
    }
    uint64_t bytes;
    if (!image_bytes(image, &bytes)) {
        __android_log_print(ANDROID_LOG_ERROR, kLogTag, "stretch_copybit::unknown format %d", image.format);
        return -EINVAL;
    }
    // With a base address the caller's mapping of the buffer is used; without one the memory
    // is reached through the descriptor, from the handle's offset.
    uint64_t start = 0, end = 0;
    int64_t first = 0;
    if (image.base) {
        end = handle->size > 0 ? static_cast<uint64_t>(handle->size) : 0;
    } else {
        if (int err = memory_range(handle->fd, handle->flags, &start, &end)) {
            __android_log_print(ANDROID_LOG_ERROR, kLogTag,
                                "stretch_copybit::memory behind descriptor %d not known (%s)", handle->fd,
                                strerror(-err));
            return -EINVAL;
        }
        first = handle->offset;
    }
    if (first < 0 || static_cast<uint64_t>(first) < start || static_cast<uint64_t>(first) > end ||
        bytes > end - static_cast<uint64_t>(first)) {
        __android_log_print(
            ANDROID_LOG_ERROR, kLogTag,
            "stretch_copybit::%ux%u image of format %d at offset %lld exceeds its memory (%llu to %llu)", image.w,
            image.h, image.format, static_cast<long long>(first), static_cast<unsigned long long>(start),
            static_cast<unsigned long long>(end));
        return -EINVAL;
    }

    img_.width = image.w;
    img_.height = image.h;
    img_.format = static_cast<uint32_t>(image.format);
    img_.base = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(image.base));
    img_.offset = static_cast<uint32_t>(handle->offset);
    img_.fd = handle->fd;
    img_.memory_type = memory_type(handle->flags);
    if (image.base || bytes == 0)
        return 0;

    // A region is drawn as many rectangles, each a call of its own; one mapping serves them
    // all, where the engine would map and unmap the memory for every one. Its pages are
    // faulted in at once: one by one they cost a fifth of the drawing of a frame.
    const uint64_t lead = static_cast<uint64_t>(first) % static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    const int prot = writable ? PROT_READ | PROT_WRITE : PROT_READ;
    void* p = mmap(nullptr, static_cast<size_t>(lead + bytes), prot, MAP_SHARED | MAP_POPULATE, handle->fd,
                   static_cast<off_t>(static_cast<uint64_t>(first) - lead));
    if (p == MAP_FAILED) {
        __android_log_print(ANDROID_LOG_ERROR, kLogTag, "stretch_copybit::could not map descriptor %d (%s)", handle->fd,
                            strerror(errno));
        return -EINVAL;
    }
    mapping_ = p;
    mapping_length_ = static_cast<size_t>(lead + bytes);
    img_.base = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p) + lead);
    return 0;
}
