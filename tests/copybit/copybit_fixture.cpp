// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// Shared test set-up of the blit module's tests.
#include "copybit_fixture.h"

#include "shaped_handle.h"

#include <fd_count.h>
#include <pixel_formats.h>

#include <cutils/ashmem.h>

#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>

namespace copybit_test {

// Descriptors are counted before the module is looked up, so whatever loading and opening leave
// behind shows up in TearDown. A failed ASSERT here skips the test body, but TearDown still runs,
// with dev_ null.
void CopybitDevice::SetUp()
{
    fds_before_ = tavrin_test::open_fd_count();
    qmx2d_test::reset();
    ASSERT_EQ(0, hw_get_module(COPYBIT_HARDWARE_MODULE_ID, &module_));
    hw_device_t* device = nullptr;
    ASSERT_EQ(0, module_->methods->open(module_, "copybit", &device));
    dev_ = reinterpret_cast<copybit_device_t*>(device);
}

void CopybitDevice::TearDown()
{
    if (dev_) {
        EXPECT_EQ(0, dev_->common.close(&dev_->common));
    }
    // The render library can keep descriptor mappings after a blit; they must go before the count
    // is compared.
    qmx2d_test::reset();
    EXPECT_EQ(fds_before_, tavrin_test::open_fd_count());
}

ListRegion::ListRegion(const std::vector<copybit_rect_t>& list) : region{&ListRegion::next}, rects{}, count(list.size())
{
    EXPECT_LE(count, kMaxRects);
    count = std::min(count, kMaxRects);
    std::copy_n(list.begin(), count, rects);
}

// The cast back works because region is the first member. index is never rewound, so a second walk
// yields nothing; a full walk of 3 rectangles leaves asked at 4.
int ListRegion::next(const copybit_region_t* region, copybit_rect_t* rect)
{
    auto* self = const_cast<ListRegion*>(reinterpret_cast<const ListRegion*>(region));
    self->asked++;
    if (self->index == self->count)
        return 0;
    *rect = self->rects[self->index++];
    return 1;
}

namespace {

constexpr uint32_t kOddOffset = 4096 + 64; /* bytes */

} // namespace

TestBuffer::TestBuffer(uint32_t w, uint32_t h, int format, Backing backing, int handle_flags)
    : w(w), h(h), bytes_per_pixel(tavrin_test::bytes_per_pixel(format)), format_(format), backing_(backing)
{
    // Semi-planar images are only ever refused by the engine: their pitch is the luma row's.
    pitch_ = static_cast<uint32_t>(tavrin_test::row_pitch(format, w));
    const size_t size = static_cast<size_t>(tavrin_test::image_bytes(format, w, h));
    tavrin_test::shape_handle(&handle_);
    handle_.flags = handle_flags;
    handle_.size = static_cast<int>(size);
    handle_.owner_pid = getpid();
    // The zeroed handle would name descriptor 0; -1 keeps the destructor from closing that for
    // plain memory.
    handle_.fd = -1;
    if (backing == Backing::kPlainMemory) {
        plain_.assign(size, 0);
        data_ = plain_.data();
        return;
    }
    const uint32_t offset = backing == Backing::kAshmemAtOffset ? kOddOffset : 0;
    handle_.fd = ashmem_create_region("copybit-test", offset + size);
    EXPECT_GE(handle_.fd, 0);
    handle_.offset = static_cast<int>(offset);
    mapping_length_ = offset + size;
    // Mapped from 0 because mmap refuses an offset that is not page-aligned; shared, so that
    // writes here are seen through the descriptor and the other way round.
    mapping_ = mmap(nullptr, mapping_length_, PROT_READ | PROT_WRITE, MAP_SHARED, handle_.fd, 0);
    EXPECT_NE(MAP_FAILED, mapping_);
    data_ = static_cast<uint8_t*>(mapping_) + offset;
}

TestBuffer::~TestBuffer()
{
    if (mapping_ && mapping_ != MAP_FAILED)
        munmap(mapping_, mapping_length_);
    if (handle_.fd >= 0)
        close(handle_.fd);
}

copybit_image_t TestBuffer::image()
{
    // A null base leaves the descriptor as the way to the pixels. The record points at handle_, so
    // the buffer must outlive it.
    void* base = backing_ == Backing::kPlainMemory ? data_ : nullptr;
    return {w, h, format_, base, &handle_.common};
}

uint32_t TestBuffer::pixel(uint32_t x, uint32_t y) const
{
    // Zeroed first, so bytes that a 2- or 3-byte format does not fill read as 0. With a pitch of
    // 16 and 4 bytes a pixel, (1, 2) lies at 2 * 16 + 4 = 36.
    uint32_t value = 0;
    memcpy(&value, data_ + y * pitch_ + x * bytes_per_pixel, bytes_per_pixel);
    return value;
}

void TestBuffer::set_pixel(uint32_t x, uint32_t y, uint32_t value)
{
    memcpy(data_ + y * pitch_ + x * bytes_per_pixel, &value, bytes_per_pixel);
}

void TestBuffer::fill(uint32_t value)
{
    for (uint32_t y = 0; y < h; y++)
        for (uint32_t x = 0; x < w; x++)
            set_pixel(x, y, value);
}

// Each call hands out the same memory, so two bare images share their pixels; the caller's handle
// must outlive the record.
copybit_image_t bare_image(uint32_t w, uint32_t h, private_handle_t* handle, int format)
{
    // Large enough for a 640x960 image of four bytes a pixel; never touched, so never resident.
    static uint8_t memory[640 * 960 * 4];
    tavrin_test::shape_handle(handle);
    handle->size = sizeof(memory);
    return {w, h, format, memory, &handle->common};
}

} // namespace copybit_test
