// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// Fuzz target: blits and stretches from a compositor's images, rectangles and regions, through
// the blit module into the render library, which draws.
//
// Input, read in order (what runs out reads as zero): the device state (transform, plane
// alpha, dither); for the destination, then the source, an image (format, width, height), how
// its memory is reached (base address, or a descriptor with a kind named in the handle, an
// offset, the kind of descriptor: an ashmem region of the simulated board, a memfd sealed
// against shrinking or one without seals, and whether its holder shrinks it between the
// module's check and the render library's use), the memory behind it against what the image
// needs (smaller, equal or larger), a forged handle field; then the destination and source
// rectangles and the clip rectangles.
//
// Images reached by base address lie flush against inaccessible pages, so any access past
// their memory faults; the bytes of every memory outside the destination pixels the clip
// allows must keep their pattern, and the source must keep all of it. Touching memory that
// shrank under a mapping (SIGBUS) is a failure too.
#include "copybit_priv.h"
#include "fuzz_fail.h"
#include "pixel_formats.h"
#include "resized_memory.h"
#include "shaped_handle.h"

#include <board/ashmem.h>
#include <cutils/ashmem.h>
#include <fuzzer/FuzzedDataProvider.h>
#include <gralloc/gralloc_handle.h>
#include <hardware/graphics.h>
#include <log/log_capture.h>
#include <render2d/qmx2drender_test.h>
#include <simkernel/simkernel.h>

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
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
            const uint8_t memory_kind = in.ConsumeIntegral<uint8_t>();
            kind = static_cast<Kind>((memory_kind & 0x7F) % 3);
            shrinks = memory_kind & 0x80;
        }
        // The memory behind it: what the image needs, give or take a little.
        const uint64_t bytes = tavrin_test::image_bytes(image.format, image.w, image.h);
        const uint64_t needed = std::min<uint64_t>(bytes ? bytes : 64, kMaxMemory);
        const int delta = in.ConsumeIntegralInRange<int>(-8, 8);
        memory = static_cast<size_t>(std::clamp<int64_t>(static_cast<int64_t>(needed) + delta * 4, 0, kMaxMemory));
        tavrin_test::shape_handle(&handle);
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

    // The memory as it is now: as much of the descriptor's memory as it still holds, or the
    // bytes at the base address.
    std::vector<uint8_t> bytes() const
    {
        if (!by_descriptor)
            return std::vector<uint8_t>(data, data + memory);
        const size_t held = std::min(file_length, held_now());
        std::vector<uint8_t> out(held);
        if (held == 0)
            return out;
        void* p = mmap(nullptr, held, PROT_READ, MAP_SHARED, handle.fd, 0);
        if (p == MAP_FAILED)
            fuzz_fail("cannot map the descriptor's memory back");
        memcpy(out.data(), p, held);
        munmap(p, held);
        return out;
    }
    // What the memory held before the blit: every byte its pattern.
    std::vector<uint8_t> bytes_before() const
    {
        return std::vector<uint8_t>(by_descriptor ? file_length : memory, fill);
    }
    // Where the image's first byte lies in bytes().
    int64_t image_start() const { return by_descriptor ? handle.offset : 0; }
    uint8_t pattern() const { return fill; }

    // Between the module's check and the render library's use, the holder shrinks the memory
    // to nothing, as far as its kind lets it: an ashmem region not yet mapped, or a memfd
    // without seals (which the module refuses before the library sees it).
    void shrink_if_asked() const
    {
        if (!by_descriptor || !shrinks)
            return;
        tavrin_test::resize_memory(kind == Kind::kAshmem, handle.fd, 0);
    }

    copybit_image_t image = {};
    private_handle_t handle = {};
    bool by_descriptor = false;

private:
    enum class Kind { kAshmem, kSealedMemfd, kUnsealedMemfd };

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
        fill = pattern;
        memset(data, pattern, memory);
        handle.fd = -1;
        image.base = data;
    }

    // The image's bytes lie from the handle's offset on, as far as the memory reaches. An
    // ashmem region that is to shrink is left unwritten: writing it means mapping it, after
    // which its driver keeps its size.
    void make_descriptor(uint8_t pattern)
    {
        file_length = handle.offset > 0 ? handle.offset + memory : memory;
        if (kind == Kind::kAshmem) {
            handle.fd = ashmem_create_region("blit", file_length);
        } else {
            handle.fd = memfd_create("blit", MFD_CLOEXEC | MFD_ALLOW_SEALING);
            if (handle.fd >= 0 && ftruncate(handle.fd, static_cast<off_t>(file_length)) != 0)
                fuzz_fail("cannot size a memfd");
        }
        if (handle.fd < 0)
            fuzz_fail("no memory behind a descriptor");
        fill = kind == Kind::kAshmem && shrinks ? 0 : pattern;
        if (fill != 0 && file_length) {
            void* p = mmap(nullptr, file_length, PROT_READ | PROT_WRITE, MAP_SHARED, handle.fd, 0);
            if (p == MAP_FAILED)
                fuzz_fail("cannot fill the descriptor's memory");
            memset(p, fill, file_length);
            munmap(p, file_length);
        }
        if (kind == Kind::kSealedMemfd && fcntl(handle.fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW) != 0)
            fuzz_fail("cannot seal a memfd");
    }

    // Bytes the memory behind the descriptor holds now.
    size_t held_now() const
    {
        if (kind == Kind::kAshmem) {
            const int size = ioctl(handle.fd, ASHMEM_GET_SIZE, nullptr);
            return size > 0 ? static_cast<size_t>(size) : 0;
        }
        struct stat st;
        return fstat(handle.fd, &st) == 0 ? static_cast<size_t>(st.st_size) : 0;
    }

    size_t memory = 0;
    void* region = MAP_FAILED;
    size_t region_length = 0;
    uint8_t* data = nullptr;
    size_t file_length = 0;
    Kind kind = Kind::kAshmem;
    bool shrinks = false;
    uint8_t fill = 0;
};

bool covers(const copybit_rect_t& r, int64_t x, int64_t y)
{
    return x >= r.l && x < r.r && y >= r.t && y < r.b;
}

void on_bus_error(int)
{
    fuzz_fail("SIGBUS: memory that shrank under a mapping was touched");
}

void shrink_both(void* arg)
{
    const auto* const* images = static_cast<const FuzzImage**>(arg);
    images[0]->shrink_if_asked();
    images[1]->shrink_if_asked();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    android_log_set_capture(ignore_log_line, nullptr, 1);
    simk::reset();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Installed here, after libFuzzer's own handlers, so that this one is the one that runs.
    static const bool bus_error_caught = [] {
        struct sigaction bus = {};
        bus.sa_handler = on_bus_error;
        return sigaction(SIGBUS, &bus, nullptr) == 0;
    }();
    (void)bus_error_caught;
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

    const FuzzImage* images[2] = {&dst, &src};
    qmx2d_test::set_render_hook(shrink_both, images);
    stretch_copybit(dev, &dst.image, &src.image, &dst_rect, &src_rect, &clips.region);
    qmx2d_test::set_render_hook(nullptr, nullptr);
    close_copybit(common);

    // Of memory that shrank, what is left is compared.
    const std::vector<uint8_t> src_after = src.bytes(), src_before = src.bytes_before();
    if (!std::equal(src_after.begin(), src_after.end(), src_before.begin()))
        fuzz_fail("the source's memory changed");
    // Each destination byte may change only inside a pixel of the image that one of the clip
    // rectangles the walk reached, cut to the image and to the destination rectangle, covers.
    const std::vector<uint8_t> after = dst.bytes();
    const uint32_t bpp = tavrin_test::bytes_per_pixel(dst.image.format);
    const uint64_t pitch = tavrin_test::row_pitch(dst.image.format, dst.image.w);
    const copybit_rect_t image_rect = {0, 0, static_cast<int>(std::min<uint32_t>(dst.image.w, INT32_MAX)),
                                       static_cast<int>(std::min<uint32_t>(dst.image.h, INT32_MAX))};
    for (size_t i = 0; i < after.size(); i++) {
        if (after[i] == dst.pattern())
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
