// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// The buffer mapper in one process: the lock word for each usage, busy and missing locks,
// the first mapping, register and unregister where the buffer was made, wrapped buffers.
#include "captured_log.h"
#include "descriptor_kinds.h"
#include "fd_count.h"
#include "gralloc_fixture.h"

#include <log/log.h>
#include <simkernel/ashmem.h>
#include <simkernel/simkernel.h>

#include <elf.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace gralloc_test {
namespace {

using tavrin_test::LogCapture;

constexpr uint32_t kMapped = 0x40000000u;
constexpr uint32_t kWrite = 0x80000000u;

class GrallocMapper : public Board {
protected:
    // A 16 x 16 RGBA buffer for software only: ashmem, not mapped until locked.
    private_handle_t* alloc_ashmem()
    {
        const private_handle_t* b = nullptr;
        EXPECT_EQ(0, alloc(16, 16, 1, GRALLOC_USAGE_SW_READ_OFTEN, &b));
        return const_cast<private_handle_t*>(b);
    }
    int lock(const private_handle_t* h, int usage, void** vaddr)
    {
        return module->base.lock(&module->base, &h->common, usage, 0, 0, 16, 16, vaddr);
    }
    int unlock(const private_handle_t* h) { return module->base.unlock(&module->base, &h->common); }
    static uint32_t state(const private_handle_t* h) { return static_cast<uint32_t>(h->lock_state); }
    static std::string line(const char* format, const void* handle)
    {
        char text[96];
        snprintf(text, sizeof(text), format, handle);
        return text;
    }
    // gralloc_perform's wrapping of size bytes at offset of the caller's buffer, of kind 8.
    int wrap(int fd, int size, int offset, void* mapping, native_handle_t** out, int kind = 8)
    {
        return module->base.perform(&module->base, static_cast<int>(0x80000001u), fd, size, offset, mapping, out, kind);
    }
};

// Memory of the caller's own, mapped by it, as gralloc_perform wraps it: a memfd called
// "wrapped".
struct CallersBuffer {
    explicit CallersBuffer(size_t bytes) : length(bytes)
    {
        fd = memfd_create("wrapped", MFD_CLOEXEC);
        if (fd >= 0 && ftruncate(fd, static_cast<off_t>(length)) == 0)
            mapping = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    }
    ~CallersBuffer()
    {
        if (mapping != MAP_FAILED)
            munmap(mapping, length);
        if (fd >= 0)
            close(fd);
    }
    CallersBuffer(const CallersBuffer&) = delete;
    CallersBuffer& operator=(const CallersBuffer&) = delete;

    size_t length;
    int fd = -1;
    void* mapping = MAP_FAILED;
};

void* const kUntouched = reinterpret_cast<void*>(0x1);

// Which usages write-lock, which count one more holder, and which map and hand back the
// address; the unlock undoes the lock and keeps the mapping.
TEST_F(GrallocMapper, LockWordFollowsTheUsage)
{
    struct Case {
        const char* what;
        int usage;
        uint32_t locked; // lock_state while locked
        bool writer;     // writer_tid names this thread
    } cases[] = {
        {"software read", GRALLOC_USAGE_SW_READ_OFTEN, kMapped | 1, false},
        {"software write", GRALLOC_USAGE_SW_WRITE_OFTEN, kMapped | kWrite | 1, true},
        {"read and write", GRALLOC_USAGE_SW_READ_RARELY | GRALLOC_USAGE_SW_WRITE_RARELY, kMapped | kWrite | 1, true},
        {"hardware render", GRALLOC_USAGE_HW_RENDER, kWrite | 1, true},
        {"hardware texture", GRALLOC_USAGE_HW_TEXTURE, 1, false},
        {"shown on the display", static_cast<int>(0x80000000u), 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        private_handle_t* b = alloc_ashmem();
        const bool software = c.locked & kMapped;
        void* vaddr = kUntouched;
        ASSERT_EQ(0, lock(b, c.usage, &vaddr));
        EXPECT_EQ(c.locked, state(b));
        EXPECT_EQ(c.writer ? gettid() : 0, b->writer_tid);
        if (software) {
            ASSERT_NE(0, b->base);
            EXPECT_EQ(reinterpret_cast<void*>(static_cast<intptr_t>(b->base)), vaddr);
            EXPECT_TRUE(is_mapped(vaddr, simk::kAshmemFile));
        } else {
            EXPECT_EQ(kUntouched, vaddr) << "no address handed back";
            EXPECT_EQ(0, b->base) << "nothing mapped";
        }
        ASSERT_EQ(0, unlock(b));
        EXPECT_EQ(software ? kMapped : 0u, state(b));
        EXPECT_EQ(0, b->writer_tid);
        EXPECT_EQ(0, free_buffer(b));
    }
}

// Readers share; a writer excludes everyone. A refused lock changes nothing.
TEST_F(GrallocMapper, BusyLocksAreRefused)
{
    struct Case {
        const char* what;
        int held, asked;
        const char* line;
    } cases[] = {
        {"write over a reader", GRALLOC_USAGE_SW_READ_OFTEN, GRALLOC_USAGE_SW_WRITE_OFTEN,
         "handle %p already locked for read"},
        {"render over a reader", GRALLOC_USAGE_HW_TEXTURE, GRALLOC_USAGE_HW_RENDER,
         "handle %p already locked for read"},
        {"read over a writer", GRALLOC_USAGE_SW_WRITE_OFTEN, GRALLOC_USAGE_SW_READ_OFTEN,
         "handle %p already locked for write"},
        {"texture over a renderer", GRALLOC_USAGE_HW_RENDER, GRALLOC_USAGE_HW_TEXTURE,
         "handle %p already locked for write"},
        {"write over a writer", GRALLOC_USAGE_SW_WRITE_OFTEN, GRALLOC_USAGE_SW_WRITE_OFTEN,
         "handle %p already locked for write"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        private_handle_t* b = alloc_ashmem();
        void* vaddr = nullptr;
        ASSERT_EQ(0, lock(b, c.held, &vaddr));
        const uint32_t before = state(b);
        const int writer = b->writer_tid;
        LogCapture log;
        void* refused = kUntouched;
        EXPECT_EQ(-EBUSY, lock(b, c.asked, &refused));
        EXPECT_EQ(kUntouched, refused);
        EXPECT_EQ(before, state(b));
        EXPECT_EQ(writer, b->writer_tid);
        EXPECT_EQ(1, log.count(ANDROID_LOG_ERROR, "gralloc", line(c.line, b)));
        EXPECT_EQ(0, unlock(b));
        EXPECT_EQ(0, free_buffer(b));
    }
}

TEST_F(GrallocMapper, ReadLocksAreCountedDownToNone)
{
    private_handle_t* b = alloc_ashmem();
    void* vaddr = nullptr;
    ASSERT_EQ(0, lock(b, GRALLOC_USAGE_SW_READ_OFTEN, &vaddr));
    ASSERT_EQ(0, lock(b, GRALLOC_USAGE_SW_READ_OFTEN, &vaddr));
    EXPECT_EQ(kMapped | 2, state(b));
    EXPECT_EQ(0, unlock(b));
    EXPECT_EQ(kMapped | 1, state(b));
    EXPECT_EQ(0, unlock(b));
    EXPECT_EQ(kMapped, state(b));
    LogCapture log;
    EXPECT_EQ(-EINVAL, unlock(b));
    EXPECT_EQ(kMapped, state(b));
    EXPECT_EQ(1, log.count(ANDROID_LOG_ERROR, "gralloc", line("handle %p not locked", b)));
    EXPECT_EQ(0, free_buffer(b));
}

// Only the writing thread drops the write bit; another thread's unlock only lowers the count.
TEST_F(GrallocMapper, UnlockByAnotherThreadKeepsTheWriteBit)
{
    private_handle_t* b = alloc_ashmem();
    ASSERT_EQ(0, lock(b, GRALLOC_USAGE_HW_RENDER, nullptr));
    int result = 1;
    std::thread other([&] { result = unlock(b); });
    other.join();
    EXPECT_EQ(0, result);
    EXPECT_EQ(kWrite, state(b));
    EXPECT_EQ(gettid(), b->writer_tid);
    LogCapture log;
    EXPECT_EQ(-EBUSY, lock(b, GRALLOC_USAGE_SW_READ_OFTEN, nullptr)) << "still write-locked";
    EXPECT_EQ(-EINVAL, unlock(b)) << "the writer's unlock finds no count left";
    b->lock_state = 0; // let the free go ahead without the still-locked line
    EXPECT_EQ(0, free_buffer(b));
}

// The first software lock maps; the mapping outlives the unlock, so later locks map nothing
// (a mapping would fail here).
TEST_F(GrallocMapper, FirstSoftwareLockMapsOnce)
{
    private_handle_t* b = alloc_ashmem();
    void* first = nullptr;
    ASSERT_EQ(0, lock(b, GRALLOC_USAGE_SW_WRITE_OFTEN, &first));
    memset(first, 0x3C, static_cast<size_t>(b->size));
    ASSERT_EQ(0, unlock(b));
    EXPECT_TRUE(is_mapped(first, simk::kAshmemFile));

    simk::fail_mmap("*", ENOMEM, simk::kForever);
    void* again = nullptr;
    ASSERT_EQ(0, lock(b, GRALLOC_USAGE_SW_READ_OFTEN, &again));
    EXPECT_EQ(first, again);
    EXPECT_EQ(0x3C, static_cast<unsigned char*>(again)[b->size - 1]);
    EXPECT_EQ(0, unlock(b));
    simk::clear_faults();
    EXPECT_EQ(0, free_buffer(b));
}

// A failed first mapping is reported, and the refused lock leaves the lock word and the
// writer's id as they were: the next lock, of any kind, goes ahead.
TEST_F(GrallocMapper, FailedMappingLeavesTheLockAsItWas)
{
    for (int usage : {GRALLOC_USAGE_SW_READ_OFTEN, GRALLOC_USAGE_SW_WRITE_OFTEN}) {
        SCOPED_TRACE(usage);
        private_handle_t* b = alloc_ashmem();
        simk::fail_mmap("*", ENOMEM);
        LogCapture log;
        void* vaddr = kUntouched;
        EXPECT_EQ(-ENOMEM, lock(b, usage, &vaddr));
        EXPECT_EQ(kUntouched, vaddr);
        EXPECT_EQ(0u, state(b));
        EXPECT_EQ(0, b->writer_tid);
        EXPECT_EQ(1, log.count(ANDROID_LOG_ERROR, "gralloc", "Could not mmap Cannot allocate memory"));
        ASSERT_EQ(0, lock(b, GRALLOC_USAGE_SW_WRITE_OFTEN, &vaddr)) << "the next lock maps";
        EXPECT_NE(nullptr, vaddr);
        EXPECT_EQ(0, unlock(b));
        EXPECT_EQ(0, free_buffer(b));
    }
}

// A handle neither made nor taken in here is locked by no usage: its lock word and base are
// whatever its sender wrote, and a refusal leaves them so.
TEST_F(GrallocMapper, NoLockOfAHandleNeverTakenIn)
{
    private_handle_t* b = alloc_ashmem();
    int canary = 0;
    struct Case {
        const char* what;
        int usage;
        uint32_t lock_state;
        int base;
    } cases[] = {
        {"software write", GRALLOC_USAGE_SW_WRITE_OFTEN, 0, 0},
        {"hardware texture", GRALLOC_USAGE_HW_TEXTURE, 0, 0},
        {"hardware render", GRALLOC_USAGE_HW_RENDER, 0, 0},
        {"mapped by its sender", GRALLOC_USAGE_SW_WRITE_OFTEN, kMapped,
         static_cast<int>(reinterpret_cast<intptr_t>(&canary))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        private_handle_t received = *b; // the same claims at an address the module never saw
        received.lock_state = static_cast<int>(c.lock_state);
        received.base = c.base;
        LogCapture log;
        void* vaddr = kUntouched;
        EXPECT_EQ(-EINVAL, lock(&received, c.usage, &vaddr));
        EXPECT_EQ(kUntouched, vaddr);
        EXPECT_EQ(c.lock_state, state(&received));
        EXPECT_EQ(0, received.writer_tid);
        EXPECT_EQ(1, log.count(ANDROID_LOG_ERROR, "gralloc", line("invalid gralloc handle (at %p)", &received)));
    }
    EXPECT_EQ(0, free_buffer(b));
}

// Registering a handle taken in already changes nothing and maps nothing, also while it is
// locked: no second mapping, no second writer.
TEST_F(GrallocMapper, SecondRegisterChangesNothing)
{
    const tavrin_test::KindedDescriptor memory(tavrin_test::DescriptorKind::SealedMemfd, 4096);
    private_handle_t received = sent_handle(memory.fd(), 4096);
    ASSERT_EQ(0, module->base.registerBuffer(&module->base, &received.common));
    void* vaddr = nullptr;
    ASSERT_EQ(0, lock(&received, GRALLOC_USAGE_SW_WRITE_OFTEN, &vaddr));
    for (int round = 0; round < 3; round++) {
        const private_handle_t before = received;
        EXPECT_EQ(0, module->base.registerBuffer(&module->base, &received.common));
        EXPECT_EQ(0, memcmp(&before, &received, sizeof(before)));
    }
    EXPECT_EQ(-EBUSY, lock(&received, GRALLOC_USAGE_SW_WRITE_OFTEN, &vaddr)) << "still write-locked";
    EXPECT_EQ(0, unlock(&received));
    EXPECT_EQ(0, module->base.unregisterBuffer(&module->base, &received.common));
    EXPECT_FALSE(is_mapped(vaddr, "kinds")) << "the one mapping is gone";
}

// In the process that made a buffer, register and unregister leave it as it is: a pmem buffer
// stays inside the master mapping, an ashmem buffer keeps its own mapping until it is freed.
TEST_F(GrallocMapper, RegisterAndUnregisterInTheMakingProcessChangeNothing)
{
    const private_handle_t* pm = nullptr;
    ASSERT_EQ(0, alloc(16, 16, 1, GRALLOC_USAGE_HW_TEXTURE, &pm));
    private_handle_t* shm = alloc_ashmem();
    void* vaddr = nullptr;
    ASSERT_EQ(0, lock(shm, GRALLOC_USAGE_SW_READ_OFTEN, &vaddr));
    for (const private_handle_t* b : {pm, static_cast<const private_handle_t*>(shm)}) {
        const private_handle_t before = *b;
        EXPECT_EQ(0, module->base.registerBuffer(&module->base, &b->common));
        EXPECT_EQ(0, memcmp(&before, b, sizeof(before)));
        LogCapture log;
        EXPECT_EQ(0, module->base.unregisterBuffer(&module->base, &b->common));
        EXPECT_EQ(0, memcmp(&before, b, sizeof(before)));
        EXPECT_TRUE(
            is_mapped(reinterpret_cast<void*>(static_cast<intptr_t>(b->base)), b == pm ? "pmem" : simk::kAshmemFile));
        const int still_locked = (b->lock_state & 0x3FFFFFFF) ? 1 : 0;
        char text[96];
        snprintf(text, sizeof(text), "[unregister] handle %p still locked (state=%08x)", static_cast<const void*>(b),
                 static_cast<unsigned>(b->lock_state));
        EXPECT_EQ(still_locked, log.count(ANDROID_LOG_ERROR, "gralloc", text));
    }
    EXPECT_EQ(0, unlock(shm));
    EXPECT_EQ(0, free_buffer(shm));
    EXPECT_EQ(0, free_buffer(pm));
}

// Every mapper operation starts with the handle check.
TEST_F(GrallocMapper, RefusesWhatIsNotALiveHandle)
{
    private_handle_t* b = alloc_ashmem();
    private_handle_t freed = *b;
    freed.magic = 0;
    gralloc_module_t* m = &module->base;
    struct Case {
        const char* what;
        int (*call)(gralloc_module_t*, buffer_handle_t);
    } cases[] = {
        {"register", [](gralloc_module_t* g, buffer_handle_t h) { return g->registerBuffer(g, h); }},
        {"unregister", [](gralloc_module_t* g, buffer_handle_t h) { return g->unregisterBuffer(g, h); }},
        {"lock", [](gralloc_module_t* g, buffer_handle_t h) { return g->lock(g, h, 0x33, 0, 0, 1, 1, nullptr); }},
        {"unlock", [](gralloc_module_t* g, buffer_handle_t h) { return g->unlock(g, h); }},
    };
    for (const Case& c : cases) {
        LogCapture log;
        EXPECT_EQ(-EINVAL, c.call(m, &freed.common)) << c.what;
        EXPECT_EQ(1, log.count(ANDROID_LOG_ERROR, "gralloc", line("invalid gralloc handle (at %p)", &freed))) << c.what;
    }
    EXPECT_EQ(0, free_buffer(b));
}

// Without the process's secret no stamp can be drawn that a sender could not guess: wrapping
// is refused with the error met, nothing is handed out, and a later call that reads it wraps.
TEST_F(GrallocMapper, PerformRefusedWithoutTheProcessSecret)
{
    CallersBuffer buffer(4096);
    ASSERT_NE(MAP_FAILED, buffer.mapping);
    const int fds = tavrin_test::open_fd_count();
    native_handle_t* out = nullptr;
    simk::fail({"open", "/dev/urandom", 0}, EMFILE, simk::kForever);
    EXPECT_EQ(-EMFILE, wrap(buffer.fd, 4096, 0, buffer.mapping, &out));
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(fds, tavrin_test::open_fd_count());
    simk::clear_faults();
    ASSERT_EQ(0, wrap(buffer.fd, 4096, 0, buffer.mapping, &out));
    ASSERT_NE(nullptr, out);
    EXPECT_LT(reinterpret_cast<private_handle_t*>(out)->owner_pid, 0) << "a stamp, its top bit set";
    native_handle_delete(out);
}

// A wrapped buffer is the caller's memory, already mapped: its own descriptor and address,
// the kind carried through when it names one, and never unmapped by this process.
TEST_F(GrallocMapper, PerformWrapsTheCallersBuffer)
{
    CallersBuffer buffer(3 * 4096);
    ASSERT_NE(MAP_FAILED, buffer.mapping);
    const int fd = buffer.fd;
    void* const mapping = buffer.mapping;
    struct Case {
        int kind, flags;
    } cases[] = {{8, 8}, {4, 4}, {16, 16}, {3, 2}, {0, 2}};
    int last_stamp = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        native_handle_t* out = nullptr;
        ASSERT_EQ(0, wrap(fd, 4096, 8192, mapping, &out, c.kind));
        auto* h = reinterpret_cast<private_handle_t*>(out);
        ASSERT_NE(nullptr, out);
        EXPECT_EQ(12, out->version);
        EXPECT_EQ(1, out->numFds);
        EXPECT_EQ(8, out->numInts);
        EXPECT_EQ(0x3141592, h->magic);
        EXPECT_EQ(fd, h->fd) << "not duplicated";
        EXPECT_EQ(c.flags, h->flags);
        EXPECT_EQ(4096, h->size);
        EXPECT_EQ(8192, h->offset);
        EXPECT_EQ(reinterpret_cast<intptr_t>(mapping) + 8192, h->base);
        EXPECT_EQ(kMapped, state(h));
        EXPECT_EQ(0, h->writer_tid);
        EXPECT_NE(getpid(), h->owner_pid) << "a stamp of this process, not its id";
        EXPECT_NE(last_stamp, h->owner_pid) << "one for each handle";
        last_stamp = h->owner_pid;

        simk::fail_mmap("*", ENOMEM, simk::kForever);
        void* vaddr = nullptr;
        EXPECT_EQ(0, lock(h, GRALLOC_USAGE_SW_WRITE_OFTEN, &vaddr)) << "maps nothing";
        EXPECT_EQ(static_cast<char*>(mapping) + 8192, vaddr);
        EXPECT_EQ(0, unlock(h));
        simk::clear_faults();
        EXPECT_EQ(0, module->base.registerBuffer(&module->base, out));
        EXPECT_EQ(0, module->base.unregisterBuffer(&module->base, out));
        EXPECT_EQ(reinterpret_cast<intptr_t>(mapping) + 8192, h->base);
        EXPECT_TRUE(is_mapped(mapping, "wrapped")) << "the owner's mapping stays";
        EXPECT_EQ(0, native_handle_delete(out));
    }
    native_handle_t* out = nullptr;
    EXPECT_EQ(-EINVAL, module->base.perform(&module->base, 1, fd, 4096, 0, mapping, &out, 8));
    EXPECT_EQ(nullptr, out);
}

// A wrapped handle let go with the platform's calls leaves its entry in the record; a handle
// received later at the same address with the same descriptor, sizes and base is not taken
// for it: the sender cannot know the wrapped handle's stamp.
TEST_F(GrallocMapper, WrappedHandleCannotBeImpersonated)
{
    CallersBuffer buffer(4096);
    ASSERT_NE(MAP_FAILED, buffer.mapping);
    void* const mapping = buffer.mapping;
    native_handle_t* out = nullptr;
    ASSERT_EQ(0, wrap(buffer.fd, 4096, 0, mapping, &out));
    auto* h = reinterpret_cast<private_handle_t*>(out);
    // What a received handle placed where the deleted one was would hold: the sender's pid and
    // its lock word, its base where the receiver's own memory lies.
    int canary = 0;
    const private_handle_t wrapped = *h;
    h->owner_pid = getpid() + 1;
    h->lock_state = static_cast<int>(kMapped);
    h->base = static_cast<int>(reinterpret_cast<intptr_t>(&canary));
    EXPECT_EQ(-EINVAL, module->base.registerBuffer(&module->base, out)) << "its memory can still shrink";
    void* vaddr = kUntouched;
    EXPECT_EQ(-EINVAL, lock(h, GRALLOC_USAGE_SW_WRITE_OFTEN, &vaddr));
    EXPECT_EQ(kUntouched, vaddr);
    *h = wrapped;
    EXPECT_EQ(0, lock(h, GRALLOC_USAGE_SW_WRITE_OFTEN, &vaddr)) << "the wrapped handle itself still locks";
    EXPECT_EQ(mapping, vaddr);
    EXPECT_EQ(0, unlock(h));
    EXPECT_EQ(0, native_handle_delete(out));
}

// The board's C library has no thread-local storage for libraries loaded at run time: the
// module file must carry no such segment.
TEST(GrallocModuleFile, HasNoThreadLocalStorage)
{
    FILE* file = fopen(GRALLOC_MODULE_PATH, "rbe");
    ASSERT_NE(nullptr, file);
    Elf32_Ehdr header;
    ASSERT_EQ(1u, fread(&header, sizeof(header), 1, file));
    ASSERT_EQ(0, memcmp(header.e_ident, ELFMAG, SELFMAG));
    ASSERT_EQ(ELFCLASS32, header.e_ident[EI_CLASS]);
    int segments = 0;
    for (int i = 0; i < header.e_phnum; i++) {
        Elf32_Phdr segment;
        ASSERT_EQ(0, fseek(file, static_cast<long>(header.e_phoff + i * header.e_phentsize), SEEK_SET));
        ASSERT_EQ(1u, fread(&segment, sizeof(segment), 1, file));
        EXPECT_NE(static_cast<Elf32_Word>(PT_TLS), segment.p_type) << "segment " << i;
        segments += segment.p_type == PT_LOAD;
    }
    EXPECT_GT(segments, 0) << "the program headers were read";
    fclose(file);
}

} // namespace
} // namespace gralloc_test
