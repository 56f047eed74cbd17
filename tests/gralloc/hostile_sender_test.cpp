// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// The hostile sender table: a sender that turns on its memory once its handle is sent, or
// forges a handle where the receiver's deleted wrapped handle was, or a receiver that
// registers twice; against a forked receiver that registers, locks and writes, or posts the
// buffer by copy. The receiver survives every row, its memory and descriptors back where they
// were; the platform's region is taken in, memory its sender can still shrink is refused.
#include "gralloc_fixture.h"
#include "hostile_sender.h"
#include "native_handle_socket.h"
#include "socket_child.h"

#include <cutils/native_handle.h>

#include <errno.h>
#include <malloc.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace gralloc_test {
namespace {

using tavrin_test::HostileAct;
using tavrin_test::SenderMemory;

constexpr uint32_t kBytes = 320 * 480 * 2; // one screen of the default display

// What the receiver does with the buffer once the sender has acted.
enum class Use { Register, Lock, PostCopy };
// What else the row does beyond the sender's act.
enum class Twist { None, AliasDeletedWrapped, RegisterTwice };

struct Row {
    std::string name;
    SenderMemory memory;
    bool acts;
    HostileAct act;
    Twist twist;
    Use use;
};

void PrintTo(const Row& row, std::ostream* os)
{
    *os << row.name;
}

std::vector<Row> rows()
{
    static const char* const kUses[] = {"Register", "Lock", "PostCopy"};
    std::vector<Row> all;
    for (Use use : {Use::Register, Use::Lock, Use::PostCopy}) {
        const std::string on = kUses[static_cast<int>(use)];
        for (const tavrin_test::HostileRow& r : tavrin_test::all_hostile_rows())
            all.push_back({tavrin_test::row_name(r) + on, r.memory, true, r.act, Twist::None, use});
        all.push_back({"AliasDeletedWrapped" + on, SenderMemory::Ashmem, false, HostileAct::Close,
                       Twist::AliasDeletedWrapped, use});
        all.push_back(
            {"RegisterTwice" + on, SenderMemory::Ashmem, false, HostileAct::Close, Twist::RegisterTwice, use});
    }
    return all;
}

// What the receiver found wrong, as its exit status.
enum ReceiverStatus {
    kReceiverDone = 0,
    kNoFramebuffer = 10,
    kNoWrappedHandle,
    kNoHandle,
    kNotAliased,
    kLostStep,
    kWrongRegisterResult,
    kWrongUseResult,
    kFootprintChanged,
};

// The fields of the receiver's wrapped handle that the aliasing sender copies.
struct WrappedFields {
    int fd, flags, size, offset, base, lock_state;
};

// Where the receiver's wrapped handle was once it is deleted: its block, the room the C library
// gave it, and the blocks of that room held meanwhile.
struct FreedHandle {
    const void* at = nullptr;
    size_t room = 0;
    std::vector<void*> held;
};

// Wraps memory of the receiver's own, lets the handle go as the platform does, and tells the
// sender what it held; false if any step failed. The C library keeps a few freed blocks of
// each room for the next ones asked, last freed first: those of the handle's room are held
// first, so that the freed handle is the next block of its room handed out.
bool wrap_and_delete(gralloc_module_t* mapper, int socket, FreedHandle& freed)
{
    int own = memfd_create("own", MFD_CLOEXEC);
    if (own < 0 || ftruncate(own, kBytes) < 0)
        return false;
    void* mapping = mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_SHARED, own, 0);
    native_handle_t* out = nullptr;
    if (mapping == MAP_FAILED ||
        mapper->perform(mapper, static_cast<int>(0x80000001u), own, static_cast<int>(kBytes), 0, mapping, &out, 8) != 0)
        return false;
    const auto* w = reinterpret_cast<const private_handle_t*>(out);
    const WrappedFields fields = {w->fd, w->flags, w->size, w->offset, w->base, w->lock_state};
    freed.at = out;
    freed.room = malloc_usable_size(out);
    freed.held.resize(8);
    for (void*& block : freed.held)
        block = malloc(freed.room);
    native_handle_delete(out);
    munmap(mapping, kBytes);
    close(own);
    return tavrin_test::send_bytes(socket, &fields, sizeof(fields));
}

// The received handle at the address the wrapped one was at, as the C library may hand that
// block out again to the next handle on any receiver; null if the block did not come back.
native_handle_t* move_to_freed(native_handle_t* received, FreedHandle& freed)
{
    void* block = received == freed.at ? received : malloc(freed.room);
    for (void* held : freed.held)
        free(held);
    if (block != freed.at) {
        free(block);
        return nullptr;
    }
    if (block != received) {
        memcpy(block, received, sizeof(private_handle_t));
        native_handle_delete(received);
    }
    return static_cast<native_handle_t*>(block);
}

int receive(gralloc_module_t* mapper, const Row& row, int socket)
{
    hw_device_t* device = nullptr;
    if (mapper->common.methods->open(&mapper->common, GRALLOC_HARDWARE_FB0, &device) != 0)
        return kNoFramebuffer;
    auto* fb = reinterpret_cast<framebuffer_device_t*>(device);
    const tavrin_test::ReceiverFootprint before = tavrin_test::receiver_footprint();
    const bool aliases = row.twist == Twist::AliasDeletedWrapped;
    FreedHandle freed;
    if (aliases && !wrap_and_delete(mapper, socket, freed))
        return kNoWrappedHandle;
    native_handle_t* received = nullptr;
    if (tavrin_graphics::recv_native_handle(socket, &received) != 0)
        return kNoHandle;
    if (aliases && !(received = move_to_freed(received, freed)))
        return kNotAliased;
    auto* h = reinterpret_cast<private_handle_t*>(received);

    auto take_in = [&] {
        int r = mapper->registerBuffer(mapper, received);
        if (row.twist == Twist::RegisterTwice && r == 0)
            r = mapper->registerBuffer(mapper, received);
        return r;
    };
    int registered = row.use == Use::Register ? 0 : take_in();
    if (!tavrin_test::tell_checked(socket) || !tavrin_test::await_acted(socket))
        return kLostStep;
    if (row.use == Use::Register)
        registered = take_in();
    // Memory its sender can still shrink is refused. A region cannot shrink once mapped, but
    // mapping waits for the first lock: shrunk by its driver before that, it is refused when
    // it is reached (its size checked at register, or its mapping at the lock).
    const bool region = row.memory == SenderMemory::Ashmem;
    const bool shrunk = region && row.acts && row.act == HostileAct::Shrink;
    const bool taken_in = region && !(shrunk && row.use == Use::Register);
    if (registered != (taken_in ? 0 : -EINVAL))
        return kWrongRegisterResult;
    const bool sound = region && !shrunk;

    int used;
    if (row.use == Use::PostCopy) {
        used = fb->post(fb, received);
    } else {
        void* vaddr = nullptr;
        used = mapper->lock(mapper, received, GRALLOC_USAGE_SW_WRITE_OFTEN, 0, 0, 320, 480, &vaddr);
        if (used == 0) {
            memset(vaddr, 0x5A, static_cast<size_t>(h->size));
            used = mapper->unlock(mapper, received);
        }
    }
    if (used != (sound ? 0 : -EINVAL))
        return kWrongUseResult;
    if (registered == 0)
        mapper->unregisterBuffer(mapper, received);
    native_handle_close(received);
    native_handle_delete(received);
    return tavrin_test::receiver_footprint() == before ? kReceiverDone : kFootprintChanged;
}

#if defined(__SANITIZE_ADDRESS__)
// The aliasing rows need a freed handle's memory handed out again, as the C library does; the
// address sanitizer does so only with its quarantine off.
bool freed_handle_memory_comes_back()
{
    void* freed = malloc(sizeof(private_handle_t));
    free(freed);
    void* again = malloc(sizeof(private_handle_t));
    free(again);
    return again == freed;
}
#endif

class GrallocHostileSender : public Board, public ::testing::WithParamInterface<Row> {};

TEST_P(GrallocHostileSender, ReceiverSurvives)
{
    const Row& row = GetParam();
#if defined(__SANITIZE_ADDRESS__)
    if (row.twist == Twist::AliasDeletedWrapped && !freed_handle_memory_comes_back())
        GTEST_SKIP() << "the address sanitizer keeps freed memory in quarantine: "
                        "gralloc_alias_rows_without_quarantine runs these rows";
#endif
    int memory = tavrin_test::make_sender_memory(row.memory, kBytes);
    ASSERT_GE(memory, 0);
    gralloc_module_t* mapper = &module->base;
    tavrin_test::SocketChild child([&](int socket) { return receive(mapper, row, socket); });
    ASSERT_TRUE(child.started());

    private_handle_t h = sent_handle(memory, static_cast<int>(kBytes));
    if (row.twist == Twist::AliasDeletedWrapped) {
        // Everything the wrapped handle held, as if it were the receiver's own still.
        WrappedFields w;
        ASSERT_TRUE(tavrin_test::recv_bytes(child.socket(), &w, sizeof(w)));
        h.flags = w.flags;
        h.size = w.size;
        h.offset = w.offset;
        h.base = w.base;
        h.lock_state = w.lock_state;
        h.owner_pid = child.pid();
    }
    ASSERT_EQ(0, tavrin_graphics::send_native_handle(child.socket(), &h.common));
    ASSERT_TRUE(tavrin_test::await_checked(child.socket())) << "the receiver ended with " << child.wait();
    if (row.acts)
        tavrin_test::act_on(row.memory, row.act, memory, kBytes);
    ASSERT_TRUE(tavrin_test::tell_acted(child.socket()));
    EXPECT_EQ(kReceiverDone, child.wait());
    if (!(row.acts && row.act == HostileAct::Close))
        close(memory);
}

INSTANTIATE_TEST_SUITE_P(Rows, GrallocHostileSender, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<Row>& info) { return info.param.name; });

} // namespace
} // namespace gralloc_test
