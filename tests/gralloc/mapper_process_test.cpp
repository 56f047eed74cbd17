// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// Buffers shared for real: a handle sent to a forked child over a Unix socket, taken in,
// locked, written, let go there, and the pattern read back where the buffer was made.
#include "descriptor_kinds.h"
#include "gralloc_fixture.h"
#include "native_handle_socket.h"
#include "socket_child.h"

#include <simkernel/ashmem.h>

#include <errno.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace gralloc_test {
namespace {

using tavrin_test::SocketChild;

constexpr uint32_t kMapped = 0x40000000u;
constexpr uint32_t kWrite = 0x80000000u;

uint8_t pattern(size_t i)
{
    return static_cast<uint8_t>(i * 7 + 3);
}

// What the child found wrong, as its exit status.
enum ChildStatus {
    kChildDone = 0,
    kNoHandle = 10,
    kFieldsChanged,
    kNotRegistered,
    kStaleFieldsKept,
    kNotLocked,
    kWrongLockWord,
    kNotUnlocked,
    kNotUnregistered,
    kStillMapped,
};

// The child's side: every step a receiving process takes with a buffer.
int child_uses(gralloc_module_t* module, int socket, const private_handle_t& sent)
{
    native_handle_t* received = nullptr;
    if (tavrin_graphics::recv_native_handle(socket, &received) != 0)
        return kNoHandle;
    auto* h = reinterpret_cast<private_handle_t*>(received);
    if (h->flags != sent.flags || h->size != sent.size || h->offset != sent.offset || h->owner_pid != sent.owner_pid ||
        h->magic != sent.magic)
        return kFieldsChanged;
    if (h->base != sent.base || h->lock_state != sent.lock_state)
        return kStaleFieldsKept; // the values arrive as they were sent
    if (module->registerBuffer(module, received) != 0)
        return kNotRegistered;
    if (h->base != 0 || h->lock_state != 0 || h->writer_tid != 0)
        return kStaleFieldsKept;
    void* vaddr = nullptr;
    if (module->lock(module, received, GRALLOC_USAGE_SW_WRITE_OFTEN, 0, 0, 1, 1, &vaddr) != 0 || !vaddr)
        return kNotLocked;
    if (static_cast<uint32_t>(h->lock_state) != (kMapped | kWrite | 1) || h->writer_tid != gettid())
        return kWrongLockWord;
    auto* bytes = static_cast<uint8_t*>(vaddr);
    for (size_t i = 0; i < static_cast<size_t>(h->size); i++)
        bytes[i] = pattern(i);
    if (module->unlock(module, received) != 0 || static_cast<uint32_t>(h->lock_state) != kMapped)
        return kNotUnlocked;
    if (module->unregisterBuffer(module, received) != 0 || h->base || h->lock_state || h->writer_tid)
        return kNotUnregistered;
    if (is_mapped(vaddr, simk::kAshmemFile) || is_mapped(vaddr, "pmem"))
        return kStillMapped;
    native_handle_close(received);
    native_handle_delete(received);
    return kChildDone;
}

using GrallocShared = Board;

// An ashmem buffer (mapped here by a lock first, so that its per-process fields are stale over
// there) and a pmem sub-buffer (mapped here inside the master mapping) of 3 pages each.
TEST_F(GrallocShared, ChildWritesWhatTheMakerReads)
{
    struct Case {
        const char* what;
        int usage;
        int flags;
    } cases[] = {
        {"ashmem", GRALLOC_USAGE_SW_READ_OFTEN | GRALLOC_USAGE_SW_WRITE_OFTEN, 0},
        {"pmem", GRALLOC_USAGE_HW_TEXTURE | GRALLOC_USAGE_SW_READ_OFTEN, private_handle_t::kHandlePmem},
    };
    gralloc_module_t* mapper = &module->base;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const private_handle_t* spare = nullptr; // moves the pmem buffer off offset 0
        ASSERT_EQ(0, alloc(64, 64, 1, GRALLOC_USAGE_HW_TEXTURE, &spare));
        const private_handle_t* b = nullptr;
        ASSERT_EQ(0, alloc(96, 32, 1, c.usage, &b));
        ASSERT_EQ(c.flags, b->flags);
        void* mine = nullptr;
        ASSERT_EQ(0, mapper->lock(mapper, &b->common, GRALLOC_USAGE_SW_READ_OFTEN, 0, 0, 96, 32, &mine));
        ASSERT_EQ(0, mapper->unlock(mapper, &b->common));
        ASSERT_EQ(kMapped, static_cast<uint32_t>(b->lock_state));

        SocketChild child([&](int socket) { return child_uses(mapper, socket, *b); });
        ASSERT_TRUE(child.started());
        EXPECT_EQ(0, tavrin_graphics::send_native_handle(child.socket(), &b->common));
        EXPECT_EQ(kChildDone, child.wait());

        const auto* bytes = static_cast<const uint8_t*>(mine);
        size_t wrong = 0;
        for (size_t i = 0; i < static_cast<size_t>(b->size); i++)
            wrong += bytes[i] != pattern(i);
        EXPECT_EQ(0u, wrong) << "of " << b->size << " bytes";
        EXPECT_EQ(0, free_buffer(b));
        EXPECT_EQ(0, free_buffer(spare));
    }
}

// A child forked while another thread is inside the module finds its mutexes free: each child
// takes a buffer in, locks it and allocates once, and exits, or is found hung.
TEST_F(GrallocShared, ForkBesideABusyThread)
{
    gralloc_module_t* mapper = &module->base;
    const tavrin_test::KindedDescriptor memory(tavrin_test::DescriptorKind::SealedMemfd, 4096);
    const private_handle_t* made = nullptr;
    ASSERT_EQ(0, alloc(32, 32, 1, GRALLOC_USAGE_SW_READ_OFTEN, &made));
    private_handle_t foreign = *made;
    foreign.fd = memory.fd();
    foreign.size = 4096;
    // The module's every mutex in turn: the record's, the mapping lock, module_lock and the
    // allocator's.
    auto use_the_module = [&](private_handle_t* received) {
        void* vaddr = nullptr;
        bool ok = mapper->registerBuffer(mapper, &received->common) == 0 &&
                  mapper->lock(mapper, &received->common, GRALLOC_USAGE_SW_WRITE_OFTEN, 0, 0, 1, 1, &vaddr) == 0 &&
                  mapper->unlock(mapper, &received->common) == 0 &&
                  mapper->unregisterBuffer(mapper, &received->common) == 0;
        const private_handle_t* b = nullptr;
        ok = ok && alloc(32, 32, 1, GRALLOC_USAGE_HW_TEXTURE, &b) == 0 && free_buffer(b) == 0;
        return ok;
    };
    std::atomic<bool> stop{false};
    std::thread busy([&] {
        private_handle_t mine = foreign;
        while (!stop)
            use_the_module(&mine);
    });
    int hung = 0;
    for (int i = 0; i < 100 && !hung; i++) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            private_handle_t theirs = foreign;
            _exit(use_the_module(&theirs) ? 0 : 1);
        }
        int status = -1;
        pid_t done = 0;
        for (int wait_ms = 0; wait_ms < 2000 && done == 0; wait_ms++) {
            done = waitpid(pid, &status, WNOHANG);
            if (done == 0)
                usleep(1000);
        }
        if (done == 0) {
            hung++;
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        } else {
            EXPECT_EQ(0, status);
        }
    }
    stop = true;
    busy.join();
    EXPECT_EQ(0, hung);
    EXPECT_EQ(0, free_buffer(made));
}

// What crosses the socket is a well-formed handle or nothing: counts that disagree with the
// descriptors that came along are refused and those descriptors closed.
TEST(GrallocNativeHandleSocket, RefusesAMessageThatIsNotAHandle)
{
    int sockets[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sockets));
    const int32_t lying[] = {1, 8, 0, 0, 0, 0, 0, 0, 0, 0}; // one descriptor claimed, none sent
    ASSERT_EQ(static_cast<ssize_t>(sizeof(lying)), send(sockets[0], lying, sizeof(lying), 0));
    native_handle_t* h = nullptr;
    EXPECT_EQ(-EPROTO, tavrin_graphics::recv_native_handle(sockets[1], &h));
    EXPECT_EQ(nullptr, h);
    close(sockets[0]);
    EXPECT_EQ(-ECONNRESET, tavrin_graphics::recv_native_handle(sockets[1], &h));
    close(sockets[1]);
}

} // namespace
} // namespace gralloc_test
