// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// Images the module refuses before the engine sees them (handles of another shape, images whose
// bytes reach past the memory behind them), and the descriptor it hands the engine, unmapped,
// for images without a base.
#include "copybit_fixture.h"

#include "captured_log.h"
#include "shaped_handle.h"

#include <cutils/ashmem.h>
#include <cutils/native_handle.h>
#include <hardware/graphics.h>
#include <log/log.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <ostream>
#include <string>

using copybit_test::CopybitDevice;
using copybit_test::ListRegion;

namespace {

// How the source image of a case is reached.
enum class Reach {
    kBase,       // through a base address over `memory` bytes, which the handle's size gives
    kDescriptor, // through an ashmem descriptor of `memory` bytes, from the handle's offset
};

struct ImageCase {
    const char* name;
    Reach reach;
    size_t memory; /* bytes */
    int offset;    /* bytes, the handle's */
    uint32_t w, h;
    int format;
    void (*forge)(private_handle_t*); // the field made wrong, or null
    int result;
    const char* line; // the start of the one log line, or null for none
};

const char kShape[] = "stretch_copybit::invalid handle (at ";

// Each case makes sure one wrong handle field or one image too large for its memory is refused
// before the engine is called, and that the image that just fits is drawn.
const ImageCase kImageCases[] = {
    {"FitsItsBuffer", Reach::kBase, 256, 0, 8, 8, HAL_PIXEL_FORMAT_RGBA_8888, nullptr, 0, nullptr},
    {"LargerThanItsBuffer", Reach::kBase, 64, 0, 8, 8, HAL_PIXEL_FORMAT_RGBA_8888, nullptr, -EINVAL,
     "stretch_copybit::8x8 image of format 1 at offset 0 exceeds its memory (0 to 64)"},
    {"PaddedRowsCounted", Reach::kBase, 30, 0, 5, 3, HAL_PIXEL_FORMAT_RGB_565, nullptr, -EINVAL,
     "stretch_copybit::5x3 image of format 4 at offset 0 exceeds its memory (0 to 30)"},
    {"SemiPlanarChromaCounted", Reach::kBase, 20, 0, 4, 4, HAL_PIXEL_FORMAT_YCbCr_420_SP, nullptr, -EINVAL,
     "stretch_copybit::4x4 image of format 17 at offset 0 exceeds its memory (0 to 20)"},
    {"SemiPlanarOddHeightRoundsUp", Reach::kBase, 19, 0, 4, 3, HAL_PIXEL_FORMAT_YCbCr_420_SP, nullptr, -EINVAL,
     "stretch_copybit::4x3 image of format 17 at offset 0 exceeds its memory (0 to 19)"},
    {"FitsItsDescriptor", Reach::kDescriptor, 4096 + 256, 4096, 8, 8, HAL_PIXEL_FORMAT_RGBA_8888, nullptr, 0, nullptr},
    {"LargerThanItsDescriptor", Reach::kDescriptor, 64, 0, 8, 8, HAL_PIXEL_FORMAT_RGBA_8888, nullptr, -EINVAL,
     "stretch_copybit::8x8 image of format 1 at offset 0 exceeds its memory (0 to 64)"},
    {"OffsetPastTheFit", Reach::kDescriptor, 4096 + 256, 4100, 8, 8, HAL_PIXEL_FORMAT_RGBA_8888, nullptr, -EINVAL,
     "stretch_copybit::8x8 image of format 1 at offset 4100 exceeds its memory (0 to 4352)"},
    {"NegativeOffset", Reach::kDescriptor, 8192, -4096, 8, 8, HAL_PIXEL_FORMAT_RGBA_8888, nullptr, -EINVAL,
     "stretch_copybit::8x8 image of format 1 at offset -4096 exceeds its memory (0 to 8192)"},
    {"WidthOfAllBits", Reach::kDescriptor, 8192, 0, 0xFFFFFFFF, 0xFFFFFFFF, HAL_PIXEL_FORMAT_RGBA_8888, nullptr,
     -EINVAL, "stretch_copybit::4294967295x4294967295 image of format 1 at offset 0 exceeds its memory (0 to 8192)"},
    {"UnknownFormat", Reach::kBase, 256, 0, 8, 8, 0x100, nullptr, -EINVAL, "stretch_copybit::unknown format 256"},
    {"NoDescriptor", Reach::kDescriptor, 256, 0, 8, 8, HAL_PIXEL_FORMAT_RGBA_8888,
     [](private_handle_t* h) {
         close(h->fd);
         h->fd = -1;
     },
     -EINVAL, "stretch_copybit::memory behind descriptor -1 not known (Bad file descriptor)"},
    {"DeviceNodeOfNoSize", Reach::kDescriptor, 256, 0, 8, 8, HAL_PIXEL_FORMAT_RGBA_8888,
     [](private_handle_t* h) {
         close(h->fd);
         h->fd = open("/dev/null", O_RDWR | O_CLOEXEC);
     },
     -EINVAL, nullptr},
    {"MagicCleared", Reach::kBase, 256, 0, 8, 8, HAL_PIXEL_FORMAT_RGBA_8888, [](private_handle_t* h) { h->magic = 0; },
     -EINVAL, kShape},
    {"TwoDescriptors", Reach::kBase, 256, 0, 8, 8, HAL_PIXEL_FORMAT_RGBA_8888,
     [](private_handle_t* h) { h->common.numFds = 2; }, -EINVAL, kShape},
    {"SevenIntegers", Reach::kBase, 256, 0, 8, 8, HAL_PIXEL_FORMAT_RGBA_8888,
     [](private_handle_t* h) { h->common.numInts = 7; }, -EINVAL, kShape},
    {"OtherVersion", Reach::kBase, 256, 0, 8, 8, HAL_PIXEL_FORMAT_RGBA_8888,
     [](private_handle_t* h) { h->common.version = 16; }, -EINVAL, kShape},
};

// Rows are named by their name alone, in test names as in failure messages.
void PrintTo(const ImageCase& c, std::ostream* os)
{
    *os << c.name;
}

class CopybitImages : public CopybitDevice, public ::testing::WithParamInterface<ImageCase> {};

} // namespace

TEST_P(CopybitImages, RefusedBeforeTheEngine)
{
    const ImageCase& c = GetParam();
    qmx2d_test::set_mode(qmx2d_test::Mode::kRecordOnly);
    private_handle_t handle = {};
    tavrin_test::shape_handle(&handle);
    handle.offset = c.offset;
    handle.fd = -1;
    std::vector<uint8_t> memory;
    void* base = nullptr;
    if (c.reach == Reach::kBase) {
        memory.resize(c.memory);
        base = memory.data();
        handle.size = static_cast<int>(c.memory);
    } else {
        handle.fd = ashmem_create_region("image", c.memory);
        ASSERT_GE(handle.fd, 0);
        handle.size = static_cast<int>(c.memory);
    }
    if (c.forge)
        c.forge(&handle);
    copybit_image_t src = {c.w, c.h, c.format, base, &handle.common};
    private_handle_t dst_handle = {};
    copybit_image_t dst = copybit_test::bare_image(8, 8, &dst_handle);
    const copybit_rect_t rect = {0, 0, 8, 8};
    tavrin_test::LogCapture log;
    for (bool as_destination : {false, true}) {
        SCOPED_TRACE(as_destination ? "destination" : "source");
        log.clear();
        qmx2d_test::reset();
        qmx2d_test::set_mode(qmx2d_test::Mode::kRecordOnly);
        ListRegion region({rect});
        const int result = as_destination ? dev_->stretch(dev_, &src, &dst, &rect, &rect, &region.region)
                                          : dev_->stretch(dev_, &dst, &src, &rect, &rect, &region.region);
        EXPECT_EQ(c.result, result);
        EXPECT_EQ(c.result == 0 ? 1 : 0, qmx2d_test::render_calls_count());
        const auto lines = log.lines("copybit");
        if (c.result == 0) {
            EXPECT_TRUE(lines.empty());
            continue;
        }
        ASSERT_EQ(1u, lines.size());
        EXPECT_EQ(ANDROID_LOG_ERROR, lines[0].prio);
        if (c.line) {
            EXPECT_EQ(0u, lines[0].text.rfind(c.line, 0)) << lines[0].text;
        }
    }
    if (handle.fd >= 0)
        close(handle.fd);
}

INSTANTIATE_TEST_SUITE_P(Cases, CopybitImages, ::testing::ValuesIn(kImageCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A native handle of no descriptors and no integers is 12 bytes: nothing past its header is read.
TEST_F(CopybitDevice, HandleWithoutFieldsIsNotReadPastItsEnd)
{
    tavrin_test::LogCapture log;
    native_handle_t* bare = native_handle_create(0, 0);
    ASSERT_NE(nullptr, bare);
    uint32_t pixels[4] = {};
    copybit_image_t src = {2, 2, HAL_PIXEL_FORMAT_RGBA_8888, pixels, bare};
    private_handle_t dst_handle = {};
    copybit_image_t dst = copybit_test::bare_image(2, 2, &dst_handle);
    ListRegion region({{0, 0, 2, 2}});
    EXPECT_EQ(-EINVAL, dev_->blit(dev_, &dst, &src, &region.region));
    EXPECT_EQ(0, qmx2d_test::render_calls_count());
    ASSERT_EQ(1u, log.lines().size());
    EXPECT_EQ(0u, log.lines()[0].text.rfind(kShape, 0));
    native_handle_delete(bare);
}

// The memory is there, as the board's C library reports it in 64 bits, but no mapping in this
// process could hold the image: a 1024x1048578 image of 4 GiB and 8 KiB.
TEST_F(CopybitDevice, ImageBeyondTheAddressSpaceIsRefused)
{
    constexpr uint32_t kW = 1024, kH = 1048578; /* pixels */
    qmx2d_test::set_mode(qmx2d_test::Mode::kRecordOnly);
    private_handle_t handle = {};
    tavrin_test::shape_handle(&handle);
    handle.fd = memfd_create("sparse", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    ASSERT_GE(handle.fd, 0);
    ASSERT_EQ(0, ftruncate64(handle.fd, off64_t{kW} * 4 * kH));
    ASSERT_EQ(0, fcntl(handle.fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW));
    handle.size = 4096;
    copybit_image_t src = {kW, kH, HAL_PIXEL_FORMAT_RGBA_8888, nullptr, &handle.common};
    private_handle_t dst_handle = {};
    copybit_image_t dst = copybit_test::bare_image(8, 8, &dst_handle);
    tavrin_test::LogCapture log;
    ListRegion region({{0, 0, 8, 8}});
    EXPECT_EQ(-EINVAL, dev_->blit(dev_, &dst, &src, &region.region));
    EXPECT_EQ(0, qmx2d_test::render_calls_count());
    EXPECT_EQ(std::vector<tavrin_test::LogLine>(
                  {{ANDROID_LOG_ERROR, "copybit",
                    "stretch_copybit::1024x1048578 image of format 1 at offset 0 exceeds the address space"}}),
              log.lines());
    close(handle.fd);
}

// An image reached by descriptor goes to the engine as its descriptor and offset, without a
// base address: the module maps nothing, and every rectangle of the region reaches the same
// memory through the engine.
TEST_F(CopybitDevice, DescriptorImageGoesToTheEngineUnmapped)
{
    qmx2d_test::set_mode(qmx2d_test::Mode::kDrawAndRecord);
    copybit_test::TestBuffer src(4, 4, HAL_PIXEL_FORMAT_RGBA_8888, copybit_test::Backing::kAshmemAtOffset);
    copybit_test::TestBuffer dst(4, 4, HAL_PIXEL_FORMAT_RGBA_8888, copybit_test::Backing::kAshmem);
    for (uint32_t y = 0; y < 4; y++)
        for (uint32_t x = 0; x < 4; x++)
            src.set_pixel(x, y, 0xFF000000u | (y << 8 | x));
    copybit_image_t s = src.image(), d = dst.image();
    ListRegion region({{0, 0, 4, 1}, {0, 1, 4, 3}, {0, 3, 4, 4}});
    ASSERT_EQ(0, dev_->blit(dev_, &d, &s, &region.region));
    const auto calls = qmx2d_test::render_calls();
    ASSERT_EQ(3u, calls.size());
    for (const auto& call : calls) {
        EXPECT_EQ(0u, call.src.base);
        EXPECT_EQ(0u, call.dst.base);
        EXPECT_EQ(reinterpret_cast<const private_handle_t*>(s.handle)->fd, call.src.fd);
        EXPECT_EQ(4096u + 64, call.src.offset);
        EXPECT_EQ(0, call.result);
    }
    for (uint32_t y = 0; y < 4; y++)
        for (uint32_t x = 0; x < 4; x++)
            EXPECT_EQ(src.pixel(x, y), dst.pixel(x, y)) << "pixel " << x << "," << y;
}
