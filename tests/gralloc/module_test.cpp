// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// The module's own fields as the loader hands it out, the allocation device record, the handle
// check and the mapping of a handle's memory.
#include "captured_log.h"
#include "gralloc_fixture.h"

#include <log/log.h>
#include <simkernel/ashmem.h>
#include <simkernel/simkernel.h>

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <functional>

namespace gralloc_test {
namespace {

using GrallocModule = Board;

// No buffer is allocated and no framebuffer opened in this test's body before the checks, so the
// values are those the fixture hands over.
TEST_F(GrallocModule, OwnFieldsStartUnset)
{
    for (void* slot : module->base.reserved_proc)
        EXPECT_EQ(nullptr, slot);
    EXPECT_EQ(nullptr, module->fb_handle);
    EXPECT_EQ(0u, module->fb_flags);
    EXPECT_EQ(0u, module->fb_buffer_count);
    EXPECT_EQ(0u, module->fb_slots_used);
    EXPECT_EQ(nullptr, module->posted_buffer);
    // Unset is -1 here and not 0, because 0 is a valid descriptor number.
    EXPECT_EQ(-1, module->pmem_fd);
    EXPECT_EQ(nullptr, module->pmem_base);
    EXPECT_EQ(0.0f, module->xdpi);
    EXPECT_EQ(0.0f, module->ydpi);
    EXPECT_EQ(0.0f, module->fps);
    EXPECT_EQ(0, pthread_mutex_trylock(&module->module_lock)) << "the lock starts unlocked";
    // A trylock that returns 0 has taken the mutex, so it is given back here; left held, it would
    // block the next caller that locks it.
    pthread_mutex_unlock(&module->module_lock);
}

TEST_F(GrallocModule, Gpu0IsTheAllocationDevice)
{
    EXPECT_EQ(0x48574454u, gpu->common.tag);
    EXPECT_EQ(0u, gpu->common.version);
    // Addresses are compared, so the device must point back at the very module it was opened from,
    // not at a copy of its fields.
    EXPECT_EQ(&module->base.common, gpu->common.module);
    EXPECT_NE(nullptr, gpu->common.close);
    EXPECT_NE(nullptr, gpu->alloc);
    EXPECT_NE(nullptr, gpu->free);
    for (void* slot : gpu->reserved_proc)
        EXPECT_EQ(nullptr, slot);
}

TEST_F(GrallocModule, OtherNamesAreRefused)
{
    const hw_module_t* hmi = &module->base.common;
    // "GPU0" differs from the accepted name only in case, so the comparison has to be
    // case-sensitive; "" checks that an empty name matches nothing.
    for (const char* name : {"gpu1", "", "GPU0", "fb1"}) {
        // A non-null marker that is never dereferenced. It tells an output left alone by the
        // failed open from one that was set to null.
        hw_device_t* device = reinterpret_cast<hw_device_t*>(0x1);
        EXPECT_EQ(-EINVAL, hmi->methods->open(hmi, name, &device)) << name;
        EXPECT_EQ(reinterpret_cast<hw_device_t*>(0x1), device) << name;
    }
}

// Each way a native handle can differ from a live one of this module is refused with -22 and
// the pointer in the log, by every operation that takes a handle; the check goes by the header
// first, so short handles are safe. The live handle is spoiled where it lies, so that nothing
// but its shape tells it from the module's own.
TEST_F(GrallocModule, HandleCheckRefusesWhatIsNotALiveHandle)
{
    const private_handle_t* made = nullptr;
    ASSERT_EQ(0, alloc(16, 16, 1, 0, &made));
    auto* live = const_cast<private_handle_t*>(made);
    framebuffer_device_t* display = nullptr;
    ASSERT_EQ(0, open_fb(&display));
    gralloc_module_t* mapper = &module->base;
    struct Case {
        const char* what;
        // A plain function pointer is enough, as the spoilers capture nothing. The operations
        // below capture the mapper, display and device, so they need std::function.
        void (*spoil)(private_handle_t*);
    } cases[] = {
        {"freed (magic 0)", [](private_handle_t* h) { h->magic = 0; }},
        {"two descriptors", [](private_handle_t* h) { h->common.numFds = 2; }},
        {"seven integers", [](private_handle_t* h) { h->common.numInts = 7; }},
        {"header version 16", [](private_handle_t* h) { h->common.version = 16; }},
    };
    struct Operation {
        const char* what;
        std::function<int(buffer_handle_t)> run;
    } operations[] = {
        {"register", [&](buffer_handle_t h) { return mapper->registerBuffer(mapper, h); }},
        {"unregister", [&](buffer_handle_t h) { return mapper->unregisterBuffer(mapper, h); }},
        {"lock",
         [&](buffer_handle_t h) {
             void* vaddr = nullptr;
             return mapper->lock(mapper, h, GRALLOC_USAGE_SW_WRITE_OFTEN, 0, 0, 16, 16, &vaddr);
         }},
        {"unlock", [&](buffer_handle_t h) { return mapper->unlock(mapper, h); }},
        {"post", [&](buffer_handle_t h) { return display->post(display, h); }},
        {"free", [&](buffer_handle_t h) { return gpu->free(gpu, h); }},
    };
    // The text must match the logged line exactly, address included. With a 64-bit pointer it
    // takes at most 27 + 18 + 1 characters and the terminator, 47 of the 64 bytes.
    char line[64];
    snprintf(line, sizeof(line), "invalid gralloc handle (at %p)", static_cast<void*>(live));
    for (const Case& c : cases) {
        for (const Operation& op : operations) {
            SCOPED_TRACE(testing::Message() << c.what << ", " << op.what);
            // The sound handle is saved before each spoiling and put back after the operation, so
            // each of the 4 x 6 combinations sees exactly one defect. EXPECT rather than ASSERT
            // below keeps the loop going to the restore after a mismatch.
            const private_handle_t kept = *live;
            c.spoil(live);
            // A new capture for each operation, so the count of 1 belongs to this call alone.
            tavrin_test::LogCapture log;
            EXPECT_EQ(-EINVAL, op.run(&live->common));
            EXPECT_EQ(1, log.count(ANDROID_LOG_ERROR, "gralloc", line));
            *live = kept;
        }
    }
    EXPECT_EQ(0u, static_cast<uint32_t>(live->lock_state)) << "no operation reached the buffer";
    tavrin_test::LogCapture log;
    EXPECT_EQ(-EINVAL, gpu->free(gpu, nullptr));
    // "(nil)" is how glibc's %p prints a null pointer.
    EXPECT_EQ(1, log.count(ANDROID_LOG_ERROR, "gralloc", "invalid gralloc handle (at (nil))"));
    EXPECT_EQ(0, free_buffer(live));
}

// Calls the module's two mapping functions directly, without lock and unlock around them, so their
// effect on base and lock_state can be seen by itself.
class GrallocMapping : public Board {
protected:
    using MapFn = int(gralloc_module_t const*, private_handle_t*, void**);
    using UnmapFn = int(gralloc_module_t const*, private_handle_t*);
    void SetUp() override
    {
        Board::SetUp();
        // The mangled name encodes the parameter types but not the return type. A changed
        // parameter makes this lookup miss, while a changed return type goes unnoticed, so MapFn
        // and UnmapFn must be kept in step by hand.
        map = symbol<MapFn>("_Z10map_bufferPK16gralloc_module_tP16private_handle_tPPv");
        unmap = symbol<UnmapFn>("_Z12unmap_bufferPK16gralloc_module_tP16private_handle_t");
        // A fatal failure in SetUp keeps the test body from running, so no test calls through a
        // null pointer.
        ASSERT_TRUE(map && unmap);
    }
    MapFn* map = nullptr;
    UnmapFn* unmap = nullptr;
};

// An ashmem buffer is mapped from offset 0 of its descriptor; its bytes are the region's.
TEST_F(GrallocMapping, MapsTheBufferAndUnmapsIt)
{
    const private_handle_t* buffer = nullptr;
    ASSERT_EQ(0, alloc(32, 32, 1, 0, &buffer));
    auto* hnd = const_cast<private_handle_t*>(buffer);
    void* vaddr = nullptr;
    ASSERT_EQ(0, map(&module->base, hnd, &vaddr));
    ASSERT_NE(nullptr, vaddr);
    // base is an int, so on a 64-bit build this equality also shows that the address fits in it
    // without truncation.
    EXPECT_EQ(reinterpret_cast<intptr_t>(vaddr), hnd->base);
    EXPECT_EQ(0, hnd->lock_state) << "the caller sets the mapped bit";
    memset(vaddr, 0x5A, static_cast<size_t>(hnd->size));
    // A second shared mapping of the same descriptor sees the bytes only if the module's mapping
    // is shared too; a private one would have kept the writes to itself. The last byte is read to
    // show that the mapping reaches the buffer's end.
    void* again = mmap(nullptr, static_cast<size_t>(hnd->size), PROT_READ, MAP_SHARED, hnd->fd, 0);
    ASSERT_NE(MAP_FAILED, again);
    EXPECT_EQ(0x5A, static_cast<unsigned char*>(again)[hnd->size - 1]);
    munmap(again, static_cast<size_t>(hnd->size));

    EXPECT_EQ(0, unmap(&module->base, hnd));
    EXPECT_EQ(0, hnd->base);
    EXPECT_FALSE(is_mapped(vaddr, simk::kAshmemFile)) << "no longer mapped";
    EXPECT_EQ(0, free_buffer(buffer));
}

TEST_F(GrallocMapping, FailedMappingReportsTheError)
{
    const private_handle_t* buffer = nullptr;
    ASSERT_EQ(0, alloc(32, 32, 1, 0, &buffer));
    auto* hnd = const_cast<private_handle_t*>(buffer);
    simk::fail_mmap("*", ENOMEM);
    tavrin_test::LogCapture log;
    // A marker again: a failed mapping must leave the caller's pointer as it was, not null it.
    void* vaddr = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(-ENOMEM, map(&module->base, hnd, &vaddr));
    EXPECT_EQ(reinterpret_cast<void*>(0x1), vaddr);
    EXPECT_EQ(0, hnd->base);
    // The tail of the line is the C library's text for ENOMEM.
    EXPECT_EQ(1, log.count(ANDROID_LOG_ERROR, "gralloc", "Could not mmap Cannot allocate memory"));
    EXPECT_EQ(0, free_buffer(buffer));
}

// A failed unmapping is only logged; base is cleared all the same.
TEST_F(GrallocMapping, UnmapClearsBaseEvenWhenItFails)
{
    const private_handle_t* buffer = nullptr;
    ASSERT_EQ(0, alloc(32, 32, 1, 0, &buffer));
    // The bad address goes into a copy, so the real handle stays sound for the free at the end.
    private_handle_t copy = *buffer;
    copy.base = 1; // not page-aligned: munmap refuses it
    tavrin_test::LogCapture log;
    // The result is 0 although munmap failed, so a caller learns of the failure from the log
    // alone.
    EXPECT_EQ(0, unmap(&module->base, &copy));
    EXPECT_EQ(0, copy.base);
    EXPECT_EQ(1, log.count(ANDROID_LOG_ERROR, "gralloc", "Could not unmap Invalid argument"));
    EXPECT_EQ(0, free_buffer(buffer));
}

// A framebuffer slot lives inside the framebuffer mapping: nothing is mapped or unmapped.
TEST_F(GrallocMapping, SlotsAreNeverMappedOnTheirOwn)
{
    const private_handle_t* slot = nullptr;
    ASSERT_EQ(0, alloc(320, 480, 4, GRALLOC_USAGE_HW_FB, &slot));
    auto* hnd = const_cast<private_handle_t*>(slot);
    // Saved because unmap clears base, and needed afterwards to look the mapping up and to restore
    // the handle.
    const int base = hnd->base;
    // With mmap set to fail for as long as the fault stands, a result of 0 from map shows that it
    // made no mapping and just handed back the slot's existing base.
    simk::fail_mmap("*", ENOMEM, simk::kForever);
    void* vaddr = nullptr;
    EXPECT_EQ(0, map(&module->base, hnd, &vaddr));
    EXPECT_EQ(reinterpret_cast<void*>(static_cast<intptr_t>(base)), vaddr);
    simk::clear_faults();
    EXPECT_EQ(0, unmap(&module->base, hnd));
    EXPECT_EQ(0, hnd->base);
    EXPECT_TRUE(is_mapped(reinterpret_cast<void*>(static_cast<intptr_t>(base)), "fb0")) << "still mapped";
    // Puts back the address that unmap cleared, so the slot is freed in the state alloc left it.
    hnd->base = base;
    EXPECT_EQ(0, free_buffer(slot));
}

} // namespace
} // namespace gralloc_test
