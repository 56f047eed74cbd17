// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// The module out of memory: an allocation the module makes fails, and no exception leaves its
// C interface; the call returns -12 and keeps nothing. This program replaces operator new to
// fail the next allocation made from the module's own code.
#include "descriptor_kinds.h"
#include "fd_count.h"
#include "gralloc_fixture.h"

#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>

#include <atomic>
#include <new>

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {

std::atomic<const void*> failing_in{nullptr}; // the module file whose next allocation fails

} // namespace

namespace {

// Whether the allocation called from `caller` is the one to fail; then no other is.
bool fails(void* caller)
{
    const void* module = failing_in.load();
    Dl_info info;
    if (!module || !dladdr(caller, &info) || info.dli_fbase != module)
        return false;
    failing_in = nullptr;
    return true;
}

} // namespace

void* operator new(size_t size)
{
    if (fails(__builtin_return_address(0)))
        throw std::bad_alloc();
    if (void* p = malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

void* operator new(size_t size, const std::nothrow_t&) noexcept
{
    return fails(__builtin_return_address(0)) ? nullptr : malloc(size ? size : 1);
}

// The pair of the operator new above, which takes its memory from malloc.
void operator delete(void* p) noexcept
{
    free(p); // NOLINT
}

void operator delete(void* p, size_t) noexcept
{
    free(p); // NOLINT
}

namespace gralloc_test {
namespace {

class GrallocNoMemory : public Board {
protected:
    // Fails the module's next allocation of its own.
    void fail_next_allocation()
    {
        Dl_info info;
        ASSERT_NE(0, dladdr(reinterpret_cast<void*>(module->base.lock), &info));
        failing_in = info.dli_fbase;
    }
    void TearDown() override
    {
        EXPECT_EQ(nullptr, failing_in.load()) << "the allocation was made";
        failing_in = nullptr;
        Board::TearDown();
    }
};

TEST_F(GrallocNoMemory, RegisterTakesNothingIn)
{
    const tavrin_test::KindedDescriptor memory(tavrin_test::DescriptorKind::SealedMemfd, 4096);
    const private_handle_t* made = nullptr;
    ASSERT_EQ(0, alloc(32, 32, 1, GRALLOC_USAGE_SW_READ_OFTEN, &made));
    private_handle_t received = *made;
    received.fd = memory.fd();
    received.size = 4096;
    gralloc_module_t* mapper = &module->base;
    fail_next_allocation();
    EXPECT_EQ(-ENOMEM, mapper->registerBuffer(mapper, &received.common));
    void* vaddr = nullptr;
    EXPECT_EQ(-EINVAL, mapper->lock(mapper, &received.common, GRALLOC_USAGE_SW_WRITE_OFTEN, 0, 0, 1, 1, &vaddr))
        << "not taken in";
    EXPECT_EQ(0, mapper->registerBuffer(mapper, &received.common)) << "with memory again";
    EXPECT_EQ(0, mapper->unregisterBuffer(mapper, &received.common));
    EXPECT_EQ(0, free_buffer(made));
}

TEST_F(GrallocNoMemory, AllocationAndWrappingKeepNothing)
{
    const private_handle_t* first = nullptr; // sets the pmem master up, which stays
    ASSERT_EQ(0, alloc(32, 32, 1, GRALLOC_USAGE_HW_TEXTURE, &first));
    ASSERT_EQ(0, free_buffer(first));
    const int descriptors = tavrin_test::open_fd_count();
    for (int usage : {GRALLOC_USAGE_SW_READ_OFTEN, GRALLOC_USAGE_HW_TEXTURE}) {
        SCOPED_TRACE(usage);
        const private_handle_t* b = nullptr;
        fail_next_allocation();
        EXPECT_EQ(-ENOMEM, alloc(32, 32, 1, usage, &b));
        EXPECT_EQ(nullptr, b);
    }
    const tavrin_test::KindedDescriptor memory(tavrin_test::DescriptorKind::SealedMemfd, 4096);
    int owner_mapping = 0;
    native_handle_t* out = nullptr;
    fail_next_allocation();
    EXPECT_EQ(-ENOMEM, module->base.perform(&module->base, static_cast<int>(0x80000001u), memory.fd(), 4096, 0,
                                            &owner_mapping, &out, 8));
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(descriptors + 1, tavrin_test::open_fd_count()) << "the test's own memory only";
}

} // namespace
} // namespace gralloc_test
