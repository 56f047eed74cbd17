// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// Fuzz target: blits and stretches from a compositor's images, rectangles and regions, through
// the blit module into the render library, which draws.
//
// Input, read in order (what runs out reads as zero): the device state (transform, plane
// alpha, dither); for the destination, then the source, an image (format, width, height), how
// its memory is reached (base address, or a descriptor with a kind of memory and an offset),
// the memory behind it against what the image needs (smaller, equal or larger), a forged
// handle field; then the destination and source rectangles and the clip rectangles.
//
// Images reached by base address lie flush against inaccessible pages, so any access past
// their memory faults; the bytes of every memory outside the destination pixels the clip
// allows must keep their pattern, and the source must keep all of it.
#include "copybit_priv.h"
#include "fuzz_fail.h"
#include "pixel_formats.h"

#include <cutils/ashmem.h>
#include <fuzzer/FuzzedDataProvider.h>
#include <gralloc/gralloc_handle.h>
#include <hardware/graphics.h>
#include <log/log_capture.h>

#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace {

constexpr size_t kPage = 4096;            /* bytes */
constexpr size_t kMaxMemory = 256 * 1024; /* bytes behind one image */
constexpr size_t kMaxRects = 24;          /* clip rectangles per region */
constexpr uint8_t kDstPattern = 0xA5, kSrcPattern = 0x3C;

void ignore_log_line(int, const char*, const char*, void*) {}

// Sizes across the interesting edges: small ones mostly, and the limits of the fields.
uint32_t extent(FuzzedDataProvider& in)
{
    static const uint32_t kLarge[] = {0, 0x10000, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu};
    const uint8_t pick = in.ConsumeIntegral<uint8_t>();
    return pick < 240 ? pick % 24 : kLarge[pick % 5];
}

int32_t edge(FuzzedDataProvider& in)
{
    static const int32_t kLarge[] = {INT32_MIN, INT32_MIN + 1, -65536, 65536, INT32_MAX - 1, INT32_MAX};
    const uint8_t pick = in.ConsumeIntegral<uint8_t>();
    if (pick < 224)
        return static_cast<int32_t>(pick % 56) - 8;
    if (pick < 240)
        return in.ConsumeIntegral<int32_t>();
    return kLarge[pick % 6];
}

copybit_rect_t rect(FuzzedDataProvider& in)
{
    copybit_rect_t r;
    r.l = edge(in);
    r.t = edge(in);
    r.r = edge(in);
    r.b = edge(in);
    return r;
}

uint64_t image_bytes(const copybit_image_t& image)
{
    return tavrin_test::image_bytes(image.format, image.w, image.h);
}

// One image with its handle and the memory behind it.
class FuzzImage {
public:
    FuzzImage(FuzzedDataProvider& in, uint8_t pattern)
    {
        static const int kFormats[] = {HAL_PIXEL_FORMAT_RGBA_8888,    HAL_PIXEL_FORMAT_RGBX_8888,
                                       HAL_PIXEL_FORMAT_RGB_888,      HAL_PIXEL_FORMAT_RGB_565,
                                       HAL_PIXEL_FORMAT_BGRA_8888,    HAL_PIXEL_FORMAT_RGBA_4444,
                                       HAL_PIXEL_FORMAT_YCbCr_420_SP, 0x100};
        image.format = kFormats[in.ConsumeIntegral<uint8_t>() % 8];
        image.w = extent(in);
        image.h = extent(in);
        const uint8_t reach = in.ConsumeIntegral<uint8_t>();
        by_descriptor = reach & 1;
        // Kinds of descriptor memory: plain, a pmem flag or a slot flag on plain memory (whose
        // size the driver requests cannot learn), and the kinds callers name themselves.
        static const int kKinds[] = {0,
                                     private_handle_t::kHandlePmem,
                                     private_handle_t::kHandleFramebuffer | private_handle_t::kHandlePmem,
                                     0x4,
                                     0x8,
                                     0x10};
        handle.flags = kKinds[(reach >> 1) % 6];
        if (by_descriptor) {
            const uint16_t offset = in.ConsumeIntegral<uint16_t>();
            handle.offset = (reach & 0x80) ? -static_cast<int>(offset) : offset % (3 * kPage);
        }
        // The memory behind it: what the image needs, give or take a little.
        const uint64_t needed = std::min<uint64_t>(image_bytes(image) ? image_bytes(image) : 64, kMaxMemory);
        const int delta = in.ConsumeIntegralInRange<int>(-8, 8);
        memory = static_cast<size_t>(std::clamp<int64_t>(static_cast<int64_t>(needed) + delta * 4, 0, kMaxMemory));
        handle.common = {
            static_cast<int>(sizeof(native_handle_t)), private_handle_t::kNumFds, private_handle_t::kNumInts, {}};
        handle.magic = private_handle_t::kHandleMagic;
        handle.size = static_cast<int>(memory);
        switch (in.ConsumeIntegral<uint8_t>() % 16) {
        case 0:
            handle.common.numFds = 2;
            break;
        case 1:
            handle.common.numInts = 7;
            break;
        case 2:
            handle.magic = 0;
            break;
        default:
            break;
        }
        by_descriptor ? make_descriptor(pattern) : make_guarded(pattern);
        image.handle = &handle.common;
    }
    ~FuzzImage()
    {
        if (region != MAP_FAILED)
            munmap(region, region_length);
        if (handle.fd >= 0)
            close(handle.fd);
    }
    FuzzImage(const FuzzImage&) = delete;
    FuzzImage& operator=(const FuzzImage&) = delete;

    // The memory as it is now: the descriptor's whole file, or the bytes at the base address.
    std::vector<uint8_t> bytes() const
    {
        if (!by_descriptor)
            return std::vector<uint8_t>(data, data + memory);
        std::vector<uint8_t> out(file_length);
        if (file_length && pread(handle.fd, out.data(), file_length, 0) != static_cast<ssize_t>(file_length))
            fuzz_fail("cannot read the descriptor's memory back");
        return out;
    }
    // Where the image's first byte lies in bytes().
    int64_t image_start() const { return by_descriptor ? handle.offset : 0; }

    copybit_image_t image = {};
    private_handle_t handle = {};
    bool by_descriptor = false;

private:
    // The memory ends where an inaccessible page begins; another one lies before it.
    void make_guarded(uint8_t pattern)
    {
        const size_t pages = (memory + kPage - 1) / kPage;
        region_length = (pages + 2) * kPage;
        region = mmap(nullptr, region_length, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (region == MAP_FAILED ||
            mprotect(static_cast<uint8_t*>(region) + kPage, pages * kPage, PROT_READ | PROT_WRITE) != 0)
            fuzz_fail("no memory for an image");
        data = static_cast<uint8_t*>(region) + kPage + pages * kPage - memory;
        memset(data, pattern, memory);
        handle.fd = -1;
        image.base = data;
    }

    // The image's bytes lie from the handle's offset on, as far as the file reaches.
    void make_descriptor(uint8_t pattern)
    {
        file_length = handle.offset > 0 ? handle.offset + memory : memory;
        handle.fd = ashmem_create_region("blit", file_length);
        if (handle.fd < 0)
            fuzz_fail("no ashmem region");
        std::vector<uint8_t> fill(file_length, pattern);
        if (file_length && pwrite(handle.fd, fill.data(), file_length, 0) != static_cast<ssize_t>(file_length))
            fuzz_fail("cannot fill the descriptor's memory");
    }

    size_t memory = 0;
    void* region = MAP_FAILED;
    size_t region_length = 0;
    uint8_t* data = nullptr;
    size_t file_length = 0;
};

bool covers(const copybit_rect_t& r, int64_t x, int64_t y)
{
    return x >= r.l && x < r.r && y >= r.t && y < r.b;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    android_log_set_capture(ignore_log_line, nullptr, 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    hw_device_t* common = nullptr;
    if (open_copybit(nullptr, "copybit", &common) != 0)
        fuzz_fail("cannot open a blit device");
    auto* dev = reinterpret_cast<copybit_device_t*>(common);
    set_parameter_copybit(dev, COPYBIT_TRANSFORM, in.ConsumeIntegral<uint8_t>());
    set_parameter_copybit(dev, COPYBIT_PLANE_ALPHA, in.ConsumeIntegralInRange<int>(-2, 257));
    set_parameter_copybit(dev, COPYBIT_DITHER, in.ConsumeIntegralInRange<int>(0, 2));

    FuzzImage dst(in, kDstPattern), src(in, kSrcPattern);
    const copybit_rect_t dst_rect = rect(in), src_rect = rect(in);
    struct Region {
        copybit_region_t region;
        std::vector<copybit_rect_t> rects;
        size_t next = 0;
    } clips = {{[](const copybit_region_t* r, copybit_rect_t* out) {
                   auto* self = const_cast<Region*>(reinterpret_cast<const Region*>(r));
                   if (self->next == self->rects.size())
                       return 0;
                   *out = self->rects[self->next++];
                   return 1;
               }},
               {},
               0};
    const size_t count = in.ConsumeIntegralInRange<size_t>(0, kMaxRects);
    for (size_t i = 0; i < count; i++)
        clips.rects.push_back(rect(in));

    const std::vector<uint8_t> src_before = src.bytes();
    stretch_copybit(dev, &dst.image, &src.image, &dst_rect, &src_rect, &clips.region);
    close_copybit(common);

    if (src.bytes() != src_before)
        fuzz_fail("the source's memory changed");
    // Each destination byte may change only inside a pixel of the image that one of the clip
    // rectangles the walk reached, cut to the image and to the destination rectangle, covers.
    const std::vector<uint8_t> after = dst.bytes();
    const uint32_t bpp = tavrin_test::bytes_per_pixel(dst.image.format);
    const uint64_t pitch = (uint64_t{dst.image.w} * bpp + 3) & ~uint64_t{3};
    const copybit_rect_t image_rect = {0, 0, static_cast<int>(std::min<uint32_t>(dst.image.w, INT32_MAX)),
                                       static_cast<int>(std::min<uint32_t>(dst.image.h, INT32_MAX))};
    for (size_t i = 0; i < after.size(); i++) {
        if (after[i] == kDstPattern)
            continue;
        const int64_t at = static_cast<int64_t>(i) - dst.image_start();
        bool allowed = false;
        if (at >= 0 && bpp && pitch) {
            const int64_t y = at / static_cast<int64_t>(pitch);
            const int64_t x = (at % static_cast<int64_t>(pitch)) / bpp;
            for (size_t r = 0; r < clips.next && !allowed; r++)
                allowed = covers(clips.rects[r], x, y) && covers(dst_rect, x, y) && covers(image_rect, x, y);
        }
        if (!allowed)
            fuzz_fail("byte %zu of the destination's memory written outside the drawn pixels", i);
    }
    return 0;
}
