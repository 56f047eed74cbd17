// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// The images of a blit: handles of the graphics module's shape and bytes that lie within the
// memory behind them, checked before the engine is given them, then described in the engine's
// records. The module maps nothing: the engine reaches an image without a base address
// through its descriptor.
#include "copybit_priv.h"

#include <board/ashmem.h>
#include <board/pmem.h>
#include <gralloc/gralloc_handle.h>
#include <hardware/graphics.h>
#include <log/log.h>

#include <errno.h>
#include <fcntl.h>
#include <linux/fb.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <limits>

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

// A driver that does not serve a request answers ENOTTY (an older one EINVAL); a user-mode
// emulator that cannot pass a request on answers ENOSYS.
bool not_served(int err)
{
    return err == ENOTTY || err == EINVAL || err == ENOSYS;
}

constexpr int kCanShrink = 1; // memory_range's answer for a file without its shrink seal
constexpr int kNotServed = 2; // driver_range's answer when the driver asked does not serve fd

// The drivers whose memory a handle may name, in the order they are asked.
enum class Driver { kFramebuffer, kPmem, kAshmem };
constexpr Driver kDrivers[] = {Driver::kFramebuffer, Driver::kPmem, Driver::kAshmem};

// The byte range one driver's own size request answers for fd: the framebuffer's display
// memory, the region a pmem file has mapped, an ashmem region. 0; kNotServed; or the negative
// errno of a failed request.
int driver_range(int fd, Driver driver, uint64_t* start, uint64_t* end)
{
    switch (driver) {
    case Driver::kFramebuffer: {
        fb_fix_screeninfo fix;
        if (ioctl(fd, FBIOGET_FSCREENINFO, &fix) < 0)
            break;
        *start = 0;
        *end = fix.smem_len;
        return 0;
    }
    case Driver::kPmem: {
        pmem_region region = {};
        if (ioctl(fd, PMEM_GET_SIZE, &region) < 0)
            break;
        *start = region.offset;
        *end = uint64_t{region.offset} + region.len;
        return 0;
    }
    case Driver::kAshmem: {
        const int size = ioctl(fd, ASHMEM_GET_SIZE, nullptr);
        if (size < 0)
            break;
        *start = 0;
        *end = static_cast<uint64_t>(size);
        return 0;
    }
    }
    return not_served(errno) ? kNotServed : -errno;
}

// The byte range of the file behind fd that its memory covers, by the kind of memory: what a
// driver's own size request answers, or the whole of a regular file (a memfd) sealed against
// shrinking. The driver the handle's flags name is asked first, which settles a buffer of the
// graphics module in one call; only the driver's answer is taken, so flags that lie cost the
// full round of requests and change nothing. 0; kCanShrink for a regular file its holders can
// still shrink under the engine; -ENODEV for memory of any other kind; or the negative errno
// of a failed call.
int memory_range(int fd, int flags, uint64_t* start, uint64_t* end)
{
    const Driver named = (flags & private_handle_t::kHandleFramebuffer) ? Driver::kFramebuffer
                         : (flags & private_handle_t::kHandlePmem)      ? Driver::kPmem
                                                                        : Driver::kAshmem;
    int ret = driver_range(fd, named, start, end);
    if (ret != kNotServed)
        return ret;
    // The board's C library reports a file's size in 64 bits.
    struct stat64 st;
    if (fstat64(fd, &st) < 0)
        return -errno;
    if (S_ISREG(st.st_mode)) {
        const int seals = fcntl(fd, F_GET_SEALS);
        if (seals < 0 && errno != EINVAL) // EINVAL: a file that takes no seals
            return -errno;
        if (seals >= 0 && (seals & F_SEAL_SHRINK)) {
            *start = 0;
            *end = static_cast<uint64_t>(st.st_size);
            return 0;
        }
    }
    for (Driver driver : kDrivers) {
        if (driver == named)
            continue;
        ret = driver_range(fd, driver, start, end);
        if (ret != kNotServed)
            return ret;
    }
    return S_ISREG(st.st_mode) ? kCanShrink : -ENODEV;
}

} // namespace

int describe_image(const copybit_image_t& image, _qmx_img* img)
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
    // With a base address the caller's mapping of the buffer is used; without one the engine
    // reaches the memory through the descriptor, from the handle's offset.
    uint64_t start = 0, end = 0;
    int64_t first = 0;
    if (image.base) {
        end = handle->size > 0 ? static_cast<uint64_t>(handle->size) : 0;
    } else {
        const int known = memory_range(handle->fd, handle->flags, &start, &end);
        if (known == kCanShrink) {
            __android_log_print(ANDROID_LOG_ERROR, kLogTag, "stretch_copybit::memory behind descriptor %d can shrink",
                                handle->fd);
            return -EINVAL;
        }
        if (known < 0) {
            __android_log_print(ANDROID_LOG_ERROR, kLogTag,
                                "stretch_copybit::memory behind descriptor %d not known (%s)", handle->fd,
                                strerror(-known));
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
    // Memory that is there but that no mapping in this process could hold.
    if (bytes > std::numeric_limits<size_t>::max() - static_cast<uint64_t>(first)) {
        __android_log_print(ANDROID_LOG_ERROR, kLogTag,
                            "stretch_copybit::%ux%u image of format %d at offset %lld exceeds the address space",
                            image.w, image.h, image.format, static_cast<long long>(first));
        return -EINVAL;
    }

    img->width = image.w;
    img->height = image.h;
    img->format = static_cast<uint32_t>(image.format);
    img->base = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(image.base));
    img->offset = static_cast<uint32_t>(handle->offset);
    img->fd = handle->fd;
    img->memory_type = memory_type(handle->flags);
    return 0;
}
