/*
 * Exercises the record list and the allocator against the shared fixture, which starts each test
 * with an empty list. One test checks list order and a new record's defaults; the other makes many
 * allocations and looks for overlaps afterwards.
 */
#include "support.h"

#include <cstdint>
#include <cstring>
#include <map>

namespace {

using RecordList = ConverterTest;

TEST_F(RecordList, NewRecordHasItsDefaultsAndGoesFirst)
{
    EXPECT_EQ(records, nullptr);
    RECORD a = new_rec();
    RECORD b = new_rec();
    RECORD c = new_rec();
    EXPECT_EQ(records, c);
    EXPECT_EQ(c->next, b);
    EXPECT_EQ(b->next, a);
    EXPECT_EQ(a->next, nullptr);
    EXPECT_EQ(a->year + a->month + a->day + a->stime + a->etime + a->lead, 0);
    EXPECT_EQ(a->alarm, 1);
    EXPECT_EQ(a->weekview, 1);
    EXPECT_EQ(a->monthview, 1);
    EXPECT_EQ(a->desc, nullptr);
    EXPECT_EQ(a->note, nullptr);
    EXPECT_EQ(a->location, nullptr);
}

TEST_F(RecordList, AllocationsAreAlignedAndNeverOverlap)
{
    // Enough of every size to run through several blocks.
    std::map<std::uintptr_t, std::size_t> taken;  // start -> size
    for (int i = 0; i < 200000; ++i) {
        // 7919 shares no factor with 1100, so each run of 1100 steps uses every size from 1 to
        // 1100 once. The largest product, about 1.58 billion, still fits an int.
        const std::size_t size = 1 + static_cast<std::size_t>(i * 7919) % 1100;
        auto* p = static_cast<unsigned char*>(my_malloc(size));
        const auto at = reinterpret_cast<std::uintptr_t>(p);
        if (size % alignof(rec_desc) == 0) {
            ASSERT_EQ(at % alignof(rec_desc), 0u) << size;
        }
        std::memset(p, 0xA5, size);
        taken[at] = size;
    }
    // The map iterates by rising address, so comparing each start with the previous end is enough
    // to find an overlap.
    std::uintptr_t end = 0;
    for (auto [at, size] : taken) {
        ASSERT_GE(at, end) << "two allocations overlap";
        end = at + size;
    }
    // One larger than any block so far still comes.
    EXPECT_NE(my_malloc(100 << 20), nullptr);
}

}  // namespace
