// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// The best-fit sub-allocator: sizing, best fit with page alignment, merging on release, and a
// long random run against a plain model of the same rule.
#include "gralloc_allocator.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <unistd.h>

#include <random>
#include <vector>

namespace {

constexpr uint32_t kPage = 4096;

struct Chunk {
    uint32_t offset; /* bytes */
    uint32_t size;   /* bytes */
    bool free;
    bool operator==(const Chunk& o) const { return offset == o.offset && size == o.size && free == o.free; }
};

std::ostream& operator<<(std::ostream& os, const Chunk& c)
{
    return os << "{" << c.offset << ", " << c.size << (c.free ? ", free}" : ", used}");
}

std::vector<Chunk> chunks(const SimpleBestFitAllocator& a)
{
    std::vector<Chunk> list;
    a.walk(
        [](uint32_t offset, uint32_t size, bool free, void* ctx) {
            static_cast<std::vector<Chunk>*>(ctx)->push_back({offset, size, free});
        },
        &list);
    return list;
}

class GrallocAllocator : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(kPage, static_cast<uint32_t>(getpagesize())) << "cases assume 4 KiB pages"; }
};

TEST_F(GrallocAllocator, UnitIsExportedAs32Bytes)
{
    EXPECT_EQ(32, SimpleBestFitAllocator::kMemoryAlign);
}

TEST_F(GrallocAllocator, RefusesEverythingUntilSized)
{
    SimpleBestFitAllocator a;
    EXPECT_EQ(0u, a.size());
    EXPECT_EQ(-EINVAL, a.allocate(4096));
    EXPECT_EQ(-EINVAL, a.deallocate(0));
    EXPECT_TRUE(chunks(a).empty());
}

// The size is rounded up to pages but the argument comes back; it can be set only once.
TEST_F(GrallocAllocator, SizeIsSetOnceAndRoundedToPages)
{
    SimpleBestFitAllocator a;
    EXPECT_EQ(5000, a.setSize(5000));
    EXPECT_EQ(8192u, a.size());
    EXPECT_EQ(-EINVAL, a.setSize(4096));
    EXPECT_EQ(8192u, a.size());
    EXPECT_EQ((std::vector<Chunk>{{0, 8192, true}}), chunks(a));

    SimpleBestFitAllocator b(4096);
    EXPECT_EQ(4096u, b.size());
}

TEST_F(GrallocAllocator, ZeroSizeReservesNothing)
{
    SimpleBestFitAllocator a(8192);
    EXPECT_EQ(0, a.allocate(0));
    EXPECT_EQ((std::vector<Chunk>{{0, 8192, true}}), chunks(a));
}

// A small block takes one unit; the next page-sized block is pushed to the page boundary,
// and the units it skipped stay behind as a free chunk.
TEST_F(GrallocAllocator, BlocksStartOnPageBoundaries)
{
    SimpleBestFitAllocator a(8192);
    EXPECT_EQ(0, a.allocate(1));
    EXPECT_EQ((std::vector<Chunk>{{0, 32, false}, {32, 8160, true}}), chunks(a));
    EXPECT_EQ(4096, a.allocate(4096));
    EXPECT_EQ((std::vector<Chunk>{{0, 32, false}, {32, 4064, true}, {4096, 4096, false}}), chunks(a));
}

// Heap of pages: blocks of the given page counts in order, then the listed ones freed; the
// next request of `want` pages must land at `expect` (a page number).
TEST_F(GrallocAllocator, BestFitTakesTheSmallestFittingAndTheLowerOfEqualOnes)
{
    struct Case {
        const char* what;
        std::vector<uint32_t> blocks; /* pages */
        std::vector<int> freed;       /* indexes into blocks */
        uint32_t want;                /* pages */
        uint32_t expect;              /* page */
    } cases[] = {
        {"smaller above larger", {8, 1, 4, 1}, {0, 2}, 4, 9},
        {"two equal", {4, 1, 4, 1}, {0, 2}, 4, 0},
    };
    for (const Case& c : cases) {
        uint32_t total = 0;
        for (uint32_t b : c.blocks)
            total += b;
        SimpleBestFitAllocator a(total * kPage);
        std::vector<ssize_t> offsets;
        for (uint32_t b : c.blocks)
            offsets.push_back(a.allocate(b * kPage));
        for (int i : c.freed)
            ASSERT_EQ(0, a.deallocate(offsets[i])) << c.what;
        EXPECT_EQ(static_cast<ssize_t>(c.expect * kPage), a.allocate(c.want * kPage)) << c.what;
    }
}

TEST_F(GrallocAllocator, NoFitFailsAndChangesNothing)
{
    SimpleBestFitAllocator a(4 * kPage);
    ASSERT_EQ(0, a.allocate(kPage));
    ASSERT_EQ(static_cast<ssize_t>(kPage), a.allocate(kPage));
    std::vector<Chunk> before = chunks(a);
    EXPECT_EQ(-ENOMEM, a.allocate(3 * kPage));
    EXPECT_EQ(-ENOMEM, a.allocate(0xFFFFFFF0u)) << "a size near 4 GiB must not wrap";
    EXPECT_EQ(before, chunks(a));
}

TEST_F(GrallocAllocator, ReleaseMergesWithFreeNeighbours)
{
    SimpleBestFitAllocator a(4 * kPage);
    for (int i = 0; i < 4; i++)
        ASSERT_EQ(static_cast<ssize_t>(i * kPage), a.allocate(kPage));
    EXPECT_EQ(0, a.deallocate(0));
    EXPECT_EQ(0, a.deallocate(2 * kPage));
    EXPECT_EQ(0, a.deallocate(kPage));
    EXPECT_EQ((std::vector<Chunk>{{0, 3 * kPage, true}, {3 * kPage, kPage, false}}), chunks(a));
}

TEST_F(GrallocAllocator, ReleaseFindsBlocksByTheirStartOnly)
{
    SimpleBestFitAllocator a(4 * kPage);
    ASSERT_EQ(0, a.allocate(kPage));
    ASSERT_EQ(static_cast<ssize_t>(kPage), a.allocate(2 * kPage));
    EXPECT_EQ(-ENOENT, a.deallocate(2 * kPage)) << "inside a block";
    EXPECT_EQ(0, a.deallocate(kPage + 4)) << "the low bits of a unit are dropped";
    EXPECT_EQ(0, a.deallocate(kPage)) << "a free chunk's start is found too";
    EXPECT_EQ((std::vector<Chunk>{{0, kPage, false}, {kPage, 3 * kPage, true}}), chunks(a));
}

// The plain model: a vector of chunks in 32-byte units, the same best-fit rule written out.
class Model {
public:
    explicit Model(uint32_t bytes) { list_.push_back({0, bytes / 32, true}); }

    ssize_t allocate(uint32_t bytes)
    {
        if (bytes == 0)
            return 0;
        const uint32_t units = (bytes + 31) / 32, mask = kPage / 32 - 1;
        int best = -1;
        for (size_t i = 0; i < list_.size(); i++) {
            const Entry& e = list_[i];
            uint32_t gap = (0u - e.start) & mask;
            if (!e.free || e.size < units + gap)
                continue;
            if (best < 0 || e.size < list_[best].size)
                best = static_cast<int>(i);
            if (e.size == units)
                break;
        }
        if (best < 0)
            return -ENOMEM;
        Entry e = list_[best];
        uint32_t gap = (0u - e.start) & mask;
        std::vector<Entry> replacement;
        if (gap)
            replacement.push_back({e.start, gap, true});
        replacement.push_back({e.start + gap, units, false});
        if (e.size > gap + units)
            replacement.push_back({e.start + gap + units, e.size - gap - units, true});
        list_.erase(list_.begin() + best);
        list_.insert(list_.begin() + best, replacement.begin(), replacement.end());
        return static_cast<ssize_t>(e.start + gap) * 32;
    }

    ssize_t deallocate(uint32_t offset)
    {
        size_t i = 0;
        while (i < list_.size() && list_[i].start != offset / 32)
            i++;
        if (i == list_.size())
            return -ENOENT;
        list_[i].free = true;
        if (i > 0 && list_[i - 1].free) {
            list_[i - 1].size += list_[i].size;
            list_.erase(list_.begin() + i);
            i--;
        }
        while (i + 1 < list_.size() && list_[i + 1].free) {
            list_[i].size += list_[i + 1].size;
            list_.erase(list_.begin() + i + 1);
        }
        return 0;
    }

    std::vector<Chunk> chunks() const
    {
        std::vector<Chunk> out;
        for (const Entry& e : list_)
            out.push_back({e.start * 32, e.size * 32, e.free});
        return out;
    }

private:
    struct Entry {
        uint32_t start, size; /* units */
        bool free;
    };
    std::vector<Entry> list_;
};

// Thousands of random requests, small and page-sized, half of them releases: every offset
// equals the model's, the chunks cover the heap in order without holes, and every block
// handed out starts on a page.
TEST_F(GrallocAllocator, RandomRunMatchesTheModel)
{
    constexpr uint32_t kHeap = 256 * kPage;
    SimpleBestFitAllocator a(kHeap);
    Model model(kHeap);
    std::mt19937 rng(20261218);
    std::vector<ssize_t> live;
    for (int step = 0; step < 4000; step++) {
        if (!live.empty() && rng() % 2) {
            size_t pick = rng() % live.size();
            ssize_t offset = live[pick];
            live.erase(live.begin() + pick);
            ASSERT_EQ(model.deallocate(offset), a.deallocate(offset)) << "step " << step;
        } else {
            uint32_t bytes = rng() % 4 ? rng() % (8 * kPage) + 1 : (rng() % 16 + 1) * kPage;
            ssize_t offset = a.allocate(bytes);
            ASSERT_EQ(model.allocate(bytes), offset) << "step " << step << ", " << bytes << " bytes";
            if (offset >= 0) {
                ASSERT_EQ(0, offset % kPage) << "step " << step;
                live.push_back(offset);
            }
        }
        std::vector<Chunk> list = chunks(a);
        uint32_t end = 0;
        for (const Chunk& c : list) {
            ASSERT_EQ(end, c.offset) << "hole or overlap at step " << step;
            end += c.size;
        }
        ASSERT_EQ(kHeap, end) << "step " << step;
        ASSERT_EQ(model.chunks(), list) << "step " << step;
    }
}

} // namespace
