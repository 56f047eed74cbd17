// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// The lock word under contention: readers and a writer on one buffer, writers handing the
// write lock on, and many threads mapping one buffer at once. Also run under a race detector.
#include "captured_log.h"
#include "gralloc_fixture.h"

#include <simkernel/simkernel.h>

#include <log/log_capture.h>
#include <valgrind/valgrind.h>

#include <errno.h>
#include <pthread.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace gralloc_test {
namespace {

constexpr uint32_t kMapped = 0x40000000u;
constexpr int kThreads = 6;

// Hands the processor over for a moment. A sleep, not a yield: a yield loop can keep a
// serialising race detector from ever running the other threads.
void pause()
{
    std::this_thread::sleep_for(std::chrono::microseconds(20));
}

class GrallocThreads : public Board {
protected:
    int lock(const private_handle_t* h, int usage, void** vaddr)
    {
        return module->base.lock(&module->base, &h->common, usage, 0, 0, 1, 1, vaddr);
    }
    int unlock(const private_handle_t* h) { return module->base.unlock(&module->base, &h->common); }
};

// While readers hold the buffer nobody writes it, and while the writer holds it nobody reads:
// every reader sees a whole generation, never a half-written one. Busy is the only refusal,
// and every lock is given back. The lock word is not fair to a writer, so readers pause
// between their reads, leaving it moments when the buffer is free.
TEST_F(GrallocThreads, ReadersAndAWriterExcludeEachOther)
{
    constexpr int kWords = 256;
    constexpr int kReads = 100;      /* per reader, at least */
    constexpr uint32_t kWrites = 20; /* at least */
    const private_handle_t* b = nullptr;
    ASSERT_EQ(0, alloc(kWords, 1, 1, GRALLOC_USAGE_SW_READ_OFTEN | GRALLOC_USAGE_SW_WRITE_OFTEN, &b));
    void* vaddr = nullptr;
    ASSERT_EQ(0, lock(b, GRALLOC_USAGE_SW_WRITE_OFTEN, &vaddr)); // mapped before the race
    memset(vaddr, 0, kWords * sizeof(uint32_t));
    ASSERT_EQ(0, unlock(b));

    tavrin_test::LogCapture log; // the refusals' lines
    std::atomic<int> readers_left{kThreads}, torn{0}, unexpected{0}, reads{0};
    std::atomic<uint32_t> generation{0};
    auto reader = [&] {
        for (int done = 0; done < kReads || generation.load() < kWrites;) {
            void* p = nullptr;
            int err = lock(b, GRALLOC_USAGE_SW_READ_OFTEN, &p);
            if (err == 0) {
                const auto* words = static_cast<const uint32_t*>(p);
                for (int i = 1; i < kWords; i++)
                    if (words[i] != words[0]) {
                        torn++;
                        break;
                    }
                done++;
                reads++;
                if (unlock(b))
                    unexpected++;
            } else if (err != -EBUSY) {
                unexpected++;
                break;
            }
            pause();
        }
        readers_left--;
    };
    std::vector<std::thread> readers;
    for (int i = 0; i < kThreads; i++)
        readers.emplace_back(reader);
    int writer_errors = 0;
    while (readers_left.load() > 0) {
        void* p = nullptr;
        int err = lock(b, GRALLOC_USAGE_SW_WRITE_OFTEN, &p);
        if (err == 0) {
            const uint32_t next = generation.load() + 1;
            auto* words = static_cast<uint32_t*>(p);
            for (int i = 0; i < kWords; i++)
                words[i] = next;
            generation = next;
            writer_errors += unlock(b) != 0;
        } else {
            writer_errors += err != -EBUSY;
        }
        pause();
    }
    for (std::thread& t : readers)
        t.join();
    EXPECT_EQ(0, torn.load());
    EXPECT_EQ(0, unexpected.load());
    EXPECT_EQ(0, writer_errors);
    EXPECT_GE(reads.load(), kThreads * kReads);
    EXPECT_GE(generation.load(), kWrites);
    EXPECT_EQ(generation.load(), static_cast<const uint32_t*>(vaddr)[0]);
    EXPECT_EQ(kMapped, static_cast<uint32_t>(b->lock_state)) << "every lock was given back";
    EXPECT_EQ(0, b->writer_tid);
    EXPECT_EQ(0, free_buffer(b));
}

// Counts the log lines written while in scope and keeps them off standard error: the
// refusals of a lock raced for hundreds of thousands of times are too many to keep.
class LogCounter {
public:
    LogCounter() { android_log_set_capture(&LogCounter::count, this, 1); }
    ~LogCounter() { android_log_set_capture(nullptr, nullptr, 0); }
    LogCounter(const LogCounter&) = delete;
    LogCounter& operator=(const LogCounter&) = delete;
    int busy() const { return busy_.load(); }
    int other() const { return other_.load(); }

private:
    static void count(int /* prio */, const char* /* tag */, const char* text, void* ctx)
    {
        auto* self = static_cast<LogCounter*>(ctx);
        (strstr(text, "already locked for write") ? self->busy_ : self->other_)++;
    }
    std::atomic<int> busy_{0}, other_{0};
};

// Writers taking and dropping the write lock of one buffer back to back, one attempt a round.
// An unlock that forgot its writer's id only after dropping the write bit could wipe the id
// the next writer had stored meanwhile; that writer's unlock then only lowers the count, and
// the buffer stays write-locked with no lock counted, refusing every lock from then on. A few
// thousand hand-overs between processors meet that moment as a rule; a stuck buffer ends the
// rounds and is reported with the id it holds. The race detector, which runs the threads one
// at a time and so rarely meets it, reports the unordered clear itself: fewer rounds there.
TEST_F(GrallocThreads, WritersHandTheWriteLockOn)
{
    constexpr int kWriters = 4;
    const int rounds = RUNNING_ON_VALGRIND ? 2000 : 300000;
    const private_handle_t* b = nullptr;
    ASSERT_EQ(0, alloc(16, 16, 1, GRALLOC_USAGE_SW_WRITE_OFTEN, &b));
    void* vaddr = nullptr;
    ASSERT_EQ(0, lock(b, GRALLOC_USAGE_SW_WRITE_OFTEN, &vaddr)); // mapped before the race
    ASSERT_EQ(0, unlock(b));

    LogCounter log;
    pthread_barrier_t start;
    pthread_barrier_init(&start, nullptr, kWriters);
    std::atomic<bool> stuck{false};
    std::atomic<uint32_t> stuck_state{0};
    std::atomic<int> stuck_writer{0}, taken{0}, unexpected{0};
    auto writer = [&] {
        pthread_barrier_wait(&start);
        int mine = 0, errors = 0;
        for (int round = 0; round < rounds && !stuck.load(std::memory_order_relaxed); round++) {
            void* p = nullptr;
            const int err = lock(b, GRALLOC_USAGE_SW_WRITE_OFTEN, &p);
            if (err == 0) {
                mine++;
                errors += unlock(b) != 0;
                continue;
            }
            errors += err != -EBUSY;
            // Write-locked with no lock counted is no passing state of a lock or an unlock.
            const auto state = static_cast<uint32_t>(__atomic_load_n(&b->lock_state, __ATOMIC_RELAXED));
            if ((state & private_handle_t::kLockWrite) && !(state & private_handle_t::kLockCountMask) &&
                !stuck.exchange(true)) {
                stuck_state = state;
                stuck_writer = __atomic_load_n(&b->writer_tid, __ATOMIC_RELAXED);
            }
        }
        taken += mine;
        unexpected += errors;
    };
    std::vector<std::thread> writers;
    for (int i = 0; i < kWriters; i++)
        writers.emplace_back(writer);
    for (std::thread& t : writers)
        t.join();
    pthread_barrier_destroy(&start);

    ASSERT_FALSE(stuck.load()) << "stuck write-locked: state " << std::hex << stuck_state.load() << std::dec
                               << ", writer_tid " << stuck_writer.load() << ", after " << taken.load()
                               << " write locks";
    EXPECT_EQ(0, unexpected.load());
    EXPECT_EQ(0, log.other());
    EXPECT_EQ(kWriters * rounds, taken.load() + log.busy()) << "every refusal was a busy one";
    EXPECT_EQ(kMapped, static_cast<uint32_t>(b->lock_state)) << "every lock was given back";
    EXPECT_EQ(0, b->writer_tid);
    EXPECT_EQ(0, free_buffer(b));
}

// Threads that lock an unmapped buffer together map it once: a second mapping would fail,
// and all of them get the same address.
TEST_F(GrallocThreads, ConcurrentFirstLocksMapOnce)
{
    const private_handle_t* b = nullptr;
    ASSERT_EQ(0, alloc(64, 64, 1, GRALLOC_USAGE_SW_READ_OFTEN, &b));
    ASSERT_EQ(0, b->lock_state);
    simk::fail_mmap("*", ENOMEM, simk::kForever, 1);

    pthread_barrier_t start;
    pthread_barrier_init(&start, nullptr, kThreads);
    std::vector<void*> addresses(kThreads, nullptr);
    std::vector<int> results(kThreads, 1);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; i++)
        threads.emplace_back([&, i] {
            pthread_barrier_wait(&start);
            results[i] = lock(b, GRALLOC_USAGE_SW_READ_OFTEN, &addresses[i]);
        });
    for (std::thread& t : threads)
        t.join();
    pthread_barrier_destroy(&start);
    simk::clear_faults();

    for (int i = 0; i < kThreads; i++) {
        EXPECT_EQ(0, results[i]) << i;
        EXPECT_EQ(addresses[0], addresses[i]) << i;
    }
    EXPECT_NE(nullptr, addresses[0]);
    EXPECT_EQ(kMapped | kThreads, static_cast<uint32_t>(b->lock_state));
    for (int i = 0; i < kThreads; i++)
        EXPECT_EQ(0, unlock(b));
    EXPECT_EQ(0, free_buffer(b));
}

} // namespace
} // namespace gralloc_test
