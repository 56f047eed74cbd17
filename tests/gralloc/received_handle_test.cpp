// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// Handles as a hostile sender would forge them, sent to a forked receiver over a Unix socket:
// each is refused there with nothing mapped, unmapped or overwritten. And a real framebuffer
// slot drawn by a client process and shown where it was made.
#include "descriptor_kinds.h"
#include "gralloc_fixture.h"
#include "memfd_mappings.h"
#include "native_handle_socket.h"
#include "socket_child.h"

#include <simkernel/framebuffer.h>

#include <errno.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

namespace gralloc_test {
namespace {

using tavrin_test::SocketChild;

constexpr size_t kCanaryBytes = 3 * 4096;
constexpr uint8_t kCanary = 0xA5;

bool canary_intact(const uint8_t* canary)
{
    for (size_t i = 0; i < kCanaryBytes; i++)
        if (canary[i] != kCanary)
            return false;
    return true;
}

// What the receiver found wrong, as its exit status.
enum ReceiverStatus {
    kReceiverDone = 0,
    kNoHandle = 10,
    kFreedByTheDevice,
    kWrongRegisterResult,
    kHandleChanged,
    kMappingsChanged,
    kLockSucceeded,
    kUnregisterSucceeded,
    kCanaryOverwritten,
    kForgedAddressUsed,
    kNotLocked,
};

// The receiver's side. A refused handle must map and unmap nothing, and a lock tried on it all
// the same must fail; a lock that is handed an address is written over the whole buffer, as a
// client drawing into it would.
int receive_hostile(gralloc_module_t* mapper, alloc_device_t* gpu, int socket, const uint8_t* canary, bool refused)
{
    native_handle_t* received = nullptr;
    if (tavrin_graphics::recv_native_handle(socket, &received) != 0)
        return kNoHandle;
    auto* h = reinterpret_cast<private_handle_t*>(received);
    const std::vector<std::string> mappings = tavrin_test::memfd_mappings();
    // Refused or not, the sender's values of the per-process fields are dropped.
    private_handle_t expected = *h;
    expected.base = 0;
    expected.lock_state = 0;
    expected.writer_tid = 0;
    if (gpu->free(gpu, received) != -EINVAL)
        return kFreedByTheDevice;
    if (mapper->registerBuffer(mapper, received) != (refused ? -EINVAL : 0))
        return kWrongRegisterResult;
    if (memcmp(&expected, h, sizeof(expected)) != 0)
        return kHandleChanged;
    void* vaddr = nullptr;
    const int locked = mapper->lock(mapper, received, GRALLOC_USAGE_SW_WRITE_OFTEN, 0, 0, 1, 1, &vaddr);
    if (locked == 0 && vaddr)
        memset(vaddr, 0x5A, static_cast<size_t>(static_cast<uint32_t>(h->size)));
    if (!canary_intact(canary))
        return kCanaryOverwritten;
    if (refused) {
        if (locked == 0)
            return kLockSucceeded;
        if (mapper->unregisterBuffer(mapper, received) == 0)
            return kUnregisterSucceeded;
        if (tavrin_test::memfd_mappings() != mappings)
            return kMappingsChanged;
        return kReceiverDone;
    }
    if (locked != 0 || !vaddr)
        return kNotLocked;
    if (vaddr == canary)
        return kForgedAddressUsed;
    if (mapper->unlock(mapper, received) != 0 || mapper->unregisterBuffer(mapper, received) != 0)
        return kNotLocked;
    if (tavrin_test::memfd_mappings() != mappings)
        return kMappingsChanged;
    return kReceiverDone;
}

// Runs receive_hostile in a forked child, sends it forge(handle) and returns its status.
int send_to_receiver(gralloc_module_t* mapper, alloc_device_t* gpu, const private_handle_t& real, const uint8_t* canary,
                     bool refused, const std::function<void(private_handle_t*, pid_t receiver)>& forge)
{
    SocketChild child([&](int socket) { return receive_hostile(mapper, gpu, socket, canary, refused); });
    if (!child.started())
        return -1;
    private_handle_t forged = real;
    forge(&forged, child.pid());
    EXPECT_EQ(0, tavrin_graphics::send_native_handle(child.socket(), &forged.common));
    return child.wait();
}

using GrallocReceived = Board;

// Each field forged alone, on a one-page ashmem buffer or a pmem sub-buffer of one page that
// has live neighbours on both sides in the same region.
TEST_F(GrallocReceived, ForgedHandlesAreRefusedUntouched)
{
    auto* canary =
        static_cast<uint8_t*>(mmap(nullptr, kCanaryBytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(MAP_FAILED, canary);
    memset(canary, kCanary, kCanaryBytes);

    const private_handle_t* shm = nullptr;
    ASSERT_EQ(0, alloc(1024, 1, 1, GRALLOC_USAGE_SW_WRITE_OFTEN, &shm));
    ASSERT_EQ(4096, shm->size);
    const private_handle_t* pm[3] = {};
    for (auto& b : pm)
        ASSERT_EQ(0, alloc(1024, 1, 1, GRALLOC_USAGE_HW_2D, &b));
    const private_handle_t* middle = pm[1];
    ASSERT_EQ(4096, middle->offset);

    struct Case {
        const char* what;
        const private_handle_t* real;
        bool refused;
        std::function<void(private_handle_t*, pid_t)> forge;
    } cases[] = {
        {"negative offset", shm, true, [](private_handle_t* h, pid_t) { h->offset = -4096; }},
        {"larger than its descriptor", shm, true, [](private_handle_t* h, pid_t) { h->size = 307200; }},
        {"size 0", shm, true, [](private_handle_t* h, pid_t) { h->size = 0; }},
        {"size 0 past the end", shm, true,
         [](private_handle_t* h, pid_t) {
             h->size = 0;
             h->offset = 4096;
         }},
        {"offset + size overflows", shm, true,
         [](private_handle_t* h, pid_t) {
             h->offset = 0x7FFFF000;
             h->size = 0x2000;
         }},
        {"negative size", shm, true, [](private_handle_t* h, pid_t) { h->size = -4096; }},
        {"the pmem neighbour's block", middle, true, [](private_handle_t* h, pid_t) { h->offset += 4096; }},
        {"pmem larger than its block", middle, true, [](private_handle_t* h, pid_t) { h->size += 4096; }},
        {"no magic", shm, true, [](private_handle_t* h, pid_t) { h->magic = 0; }},
        {"framebuffer flag on ashmem", shm, true,
         [](private_handle_t* h, pid_t) {
             h->flags = private_handle_t::kHandleFramebuffer | private_handle_t::kHandlePmem;
         }},
        // A sound handle that claims to be the receiver's own, mapped at the receiver's canary:
        // it is taken in as what it is, from another process, and mapped through its descriptor.
        {"forged pid", shm, false,
         [canary](private_handle_t* h, pid_t receiver) {
             h->owner_pid = receiver;
             h->base = static_cast<int>(reinterpret_cast<intptr_t>(canary));
             h->lock_state = static_cast<int>(private_handle_t::kLockMapped);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(kReceiverDone, send_to_receiver(&module->base, gpu, *c.real, canary, c.refused, c.forge));
    }

    // A handle with the wrong shape does not even reach the module as one of its own.
    struct Shape {
        const char* what;
        int num_ints;
    } shapes[] = {{"seven integers", 7}, {"nine integers", 9}};
    for (const Shape& s : shapes) {
        SCOPED_TRACE(s.what);
        native_handle_t* odd = native_handle_create(1, s.num_ints);
        ASSERT_NE(nullptr, odd);
        odd->data[0] = shm->fd;
        memcpy(&odd->data[1], &shm->magic, sizeof(int) * static_cast<size_t>(s.num_ints < 8 ? s.num_ints : 8));
        SocketChild child([&](int socket) {
            native_handle_t* received = nullptr;
            gralloc_module_t* mapper = &module->base;
            if (tavrin_graphics::recv_native_handle(socket, &received) != 0)
                return kNoHandle;
            const std::vector<std::string> mappings = tavrin_test::memfd_mappings();
            void* vaddr = nullptr;
            if (mapper->registerBuffer(mapper, received) != -EINVAL ||
                mapper->lock(mapper, received, GRALLOC_USAGE_SW_WRITE_OFTEN, 0, 0, 1, 1, &vaddr) != -EINVAL ||
                mapper->unregisterBuffer(mapper, received) != -EINVAL)
                return kWrongRegisterResult;
            return tavrin_test::memfd_mappings() == mappings ? kReceiverDone : kMappingsChanged;
        });
        ASSERT_TRUE(child.started());
        EXPECT_EQ(0, tavrin_graphics::send_native_handle(child.socket(), odd));
        EXPECT_EQ(kReceiverDone, child.wait());
        native_handle_delete(odd);
    }

    EXPECT_TRUE(canary_intact(canary));
    munmap(canary, kCanaryBytes);
    EXPECT_EQ(0, free_buffer(shm));
    for (const private_handle_t* b : pm)
        EXPECT_EQ(0, free_buffer(b));
}

class GrallocReceivedKind : public Board, public ::testing::WithParamInterface<tavrin_test::DescriptorKind> {};

// The memory behind a received descriptor, learned by its kind: a handle naming all of it
// registers and its whole buffer can be written; one naming a page more is refused. A
// descriptor whose holder can still shrink it, or that holds no memory, is refused at any size.
TEST_P(GrallocReceivedKind, MemoryBehindTheDescriptor)
{
    using tavrin_test::DescriptorKind;
    const tavrin_test::KindedDescriptor d(GetParam(), 2 * 4096);
    ASSERT_GE(d.fd(), 0);
    gralloc_module_t* mapper = &module->base;
    for (int extra : {0, 4096}) {
        SCOPED_TRACE(extra ? "one page more" : "all of it");
        const int flags = d.kind() == DescriptorKind::Framebuffer
                              ? private_handle_t::kHandleFramebuffer | private_handle_t::kHandlePmem
                          : d.kind() == DescriptorKind::Pmem ? private_handle_t::kHandlePmem
                                                             : 0;
        private_handle_t h = sent_handle(d.fd(), static_cast<int>(d.length() ? d.length() : 4096) + extra,
                                         static_cast<int>(d.start()), flags);
        const bool accepted = d.holds_memory() && extra == 0;
        ASSERT_EQ(accepted ? 0 : -EINVAL, mapper->registerBuffer(mapper, &h.common));
        if (!accepted)
            continue;
        void* vaddr = nullptr;
        ASSERT_EQ(0, mapper->lock(mapper, &h.common, GRALLOC_USAGE_SW_WRITE_OFTEN, 0, 0, 1, 1, &vaddr));
        ASSERT_NE(nullptr, vaddr);
        memset(vaddr, 0x5A, static_cast<size_t>(h.size));
        EXPECT_EQ(0, mapper->unlock(mapper, &h.common));
        EXPECT_EQ(0, mapper->unregisterBuffer(mapper, &h.common));
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, GrallocReceivedKind, ::testing::ValuesIn(tavrin_test::all_descriptor_kinds()),
                         [](const ::testing::TestParamInfo<tavrin_test::DescriptorKind>& info) {
                             return tavrin_test::kind_name(info.param);
                         });

uint16_t slot_pattern(size_t i)
{
    return static_cast<uint16_t>(i * 31 + 7);
}

// The client's side of a slot: the allocation device there refuses to free it (the client's
// module has no framebuffer of its own), and the mapper maps it through its descriptor.
int client_draws(gralloc_module_t* mapper, alloc_device_t* gpu, int socket)
{
    native_handle_t* received = nullptr;
    if (tavrin_graphics::recv_native_handle(socket, &received) != 0)
        return kNoHandle;
    auto* h = reinterpret_cast<private_handle_t*>(received);
    if (gpu->free(gpu, received) != -EINVAL)
        return kFreedByTheDevice;
    if (mapper->registerBuffer(mapper, received) != 0)
        return kWrongRegisterResult;
    void* vaddr = nullptr;
    if (mapper->lock(mapper, received, GRALLOC_USAGE_SW_WRITE_OFTEN, 0, 0, 320, 480, &vaddr) != 0 || !vaddr)
        return kNotLocked;
    auto* pixels = static_cast<uint16_t*>(vaddr);
    for (size_t i = 0; i < static_cast<size_t>(h->size) / 2; i++)
        pixels[i] = slot_pattern(i);
    if (mapper->unlock(mapper, received) != 0 || mapper->unregisterBuffer(mapper, received) != 0)
        return kNotLocked;
    if (is_mapped(vaddr, "fb0"))
        return kMappingsChanged;
    return kReceiverDone;
}

// The client is forked before the framebuffer is mapped, as a client process would be.
TEST_F(GrallocReceived, ClientDrawsIntoASlotTheCompositorShows)
{
    SocketChild child([&](int socket) { return client_draws(&module->base, gpu, socket); });
    ASSERT_TRUE(child.started());

    hw_device_t* device = nullptr;
    ASSERT_EQ(0, module->base.common.methods->open(&module->base.common, GRALLOC_HARDWARE_FB0, &device));
    auto* fb = reinterpret_cast<framebuffer_device_t*>(device);
    const private_handle_t* slots[2] = {};
    for (auto& s : slots)
        ASSERT_EQ(0, alloc(320, 480, 4, GRALLOC_USAGE_HW_FB, &s));
    ASSERT_EQ(320 * 480 * 2, slots[1]->offset);
    EXPECT_EQ(0, tavrin_graphics::send_native_handle(child.socket(), &slots[1]->common));
    EXPECT_EQ(kReceiverDone, child.wait());

    EXPECT_EQ(0, fb->post(fb, &slots[1]->common));
    EXPECT_EQ(480u, simk::framebuffer_reading().yoffset);
    const auto* shown = reinterpret_cast<const uint16_t*>(static_cast<intptr_t>(slots[1]->base));
    size_t wrong = 0;
    for (size_t i = 0; i < 320 * 480; i++)
        wrong += shown[i] != slot_pattern(i);
    EXPECT_EQ(0u, wrong);
    EXPECT_EQ(0, fb->post(fb, &slots[0]->common));
    for (const private_handle_t* s : slots)
        EXPECT_EQ(0, free_buffer(s));
    fb->common.close(&fb->common);
}

} // namespace
} // namespace gralloc_test
