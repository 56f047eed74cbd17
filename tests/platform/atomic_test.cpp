// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// Atomic operations: result conventions and atomicity under contention.
#include <cutils/atomic.h>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

TEST(PlatformAtomic, CmpxchgReturnsZeroOnlyWhenItSwapped)
{
    volatile int32_t word = 5;
    EXPECT_EQ(1, android_atomic_cmpxchg(4, 9, &word));
    EXPECT_EQ(5, word);
    EXPECT_EQ(0, android_atomic_cmpxchg(5, 9, &word));
    EXPECT_EQ(9, word);
    EXPECT_EQ(9, android_atomic_or(0x40000000, &word)) << "or returns the previous value";
    EXPECT_EQ(0x40000009, word);
}

// Increments made by compare-and-swap loops on several threads are never lost.
TEST(PlatformAtomic, CmpxchgLoopsDoNotLoseUpdates)
{
    volatile int32_t word = 0;
    constexpr int kThreads = 4, kRounds = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++)
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; i++) {
                int32_t old;
                do {
                    old = word;
                } while (android_atomic_cmpxchg(old, old + 1, &word) != 0);
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(kThreads * kRounds, word);
}

} // namespace
