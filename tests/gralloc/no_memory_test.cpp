// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// The module out of memory: an allocation the module makes fails, and no exception leaves its
// C interface; the call returns -12 and keeps nothing. This program replaces malloc and the
// nothrow operator new to fail the next allocation made from the module's own code (its other
// operators new and delete, on malloc and free, are failing_new's).
#include "descriptor_kinds.h"
#include "fd_count.h"
#include "gralloc_fixture.h"

#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>

#include <new>

namespace {

// malloc is called before the sanitizer is set up, so what it reaches is plain memory, read
// and written with the compiler's atomics outside the sanitizer's instrumentation.
#define UNINSTRUMENTED __attribute__((no_sanitize("address")))

const void* failing_in = nullptr; // the module file whose next allocation fails

UNINSTRUMENTED void fail_next_allocation_in(const void* module)
{
    __atomic_store_n(&failing_in, module, __ATOMIC_SEQ_CST);
}

// Whether the allocation called from `caller` is the one to fail; then no other is.
UNINSTRUMENTED bool fails(void* caller)
{
    const void* module = __atomic_load_n(&failing_in, __ATOMIC_SEQ_CST);
    Dl_info info;
    if (!module || !dladdr(caller, &info) || info.dli_fbase != module)
        return false;
    fail_next_allocation_in(nullptr);
    return true;
}

using Malloc = void* (*)(size_t);
Malloc next_malloc = nullptr;
bool finding_malloc = false;

} // namespace

// The C library's (or the sanitizer's) malloc, found on the first call; a call made while it
// is being found gets no memory.
extern "C" UNINSTRUMENTED void* malloc(size_t size)
{
    Malloc next = __atomic_load_n(&next_malloc, __ATOMIC_ACQUIRE);
    if (!next) {
        if (__atomic_exchange_n(&finding_malloc, true, __ATOMIC_SEQ_CST))
            return nullptr;
        next = reinterpret_cast<Malloc>(dlsym(RTLD_NEXT, "malloc"));
        __atomic_store_n(&next_malloc, next, __ATOMIC_RELEASE);
        __atomic_store_n(&finding_malloc, false, __ATOMIC_SEQ_CST);
    }
    return fails(__builtin_return_address(0)) ? nullptr : next(size);
}

void* operator new(size_t size, const std::nothrow_t&) noexcept
{
    return fails(__builtin_return_address(0)) ? nullptr : malloc(size ? size : 1);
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
        fail_next_allocation_in(info.dli_fbase);
    }
    void TearDown() override
    {
        EXPECT_EQ(nullptr, __atomic_load_n(&failing_in, __ATOMIC_SEQ_CST)) << "the allocation was made";
        fail_next_allocation_in(nullptr);
        Board::TearDown();
    }
};

TEST_F(GrallocNoMemory, RegisterTakesNothingIn)
{
    const tavrin_test::KindedDescriptor memory(tavrin_test::DescriptorKind::SealedMemfd, 4096);
    private_handle_t received = sent_handle(memory.fd(), 4096);
    gralloc_module_t* mapper = &module->base;
    fail_next_allocation();
    EXPECT_EQ(-ENOMEM, mapper->registerBuffer(mapper, &received.common));
    void* vaddr = nullptr;
    EXPECT_EQ(-EINVAL, mapper->lock(mapper, &received.common, GRALLOC_USAGE_SW_WRITE_OFTEN, 0, 0, 1, 1, &vaddr))
        << "not taken in";
    EXPECT_EQ(0, mapper->registerBuffer(mapper, &received.common)) << "with memory again";
    EXPECT_EQ(0, mapper->unregisterBuffer(mapper, &received.common));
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
