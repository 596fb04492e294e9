/*
 * Checks the list of records and the memory that records and input live in. new_rec puts each
 * record at the head of the global list, whether it allocates the room or is handed a place, and
 * the note lies in the same block behind the record. The other tests go straight to my_malloc and
 * to the input block, which can grow with its contents kept.
 */
#include "support/support.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <string>

namespace {

using RecordList = ConverterTest;

TEST_F(RecordList, NewRecordHasItsDefaultsAndGoesFirst)
{
    EXPECT_EQ(records, nullptr);
    RECORD a = new_rec(1);
    RECORD b = new_rec(1);
    alignas(rec_desc) char place[64];
    RECORD c = new_rec(place, 40);
    EXPECT_EQ(records, c);
    EXPECT_EQ(c->next, b);
    EXPECT_EQ(b->next, a);
    EXPECT_EQ(a->next, nullptr);
    EXPECT_EQ(a->year + a->month + a->day + a->stime + a->etime + a->lead, 0);
    EXPECT_EQ(a->alarm, 1);
    EXPECT_EQ(a->weekview, 1);
    EXPECT_EQ(a->monthview, 1);
    EXPECT_EQ(a->desc_len + a->location_len, 0);
    EXPECT_EQ(a->note(), note_room(a)) << "the note follows the record";
    EXPECT_EQ(c->note(), place + 40);
}

TEST_F(RecordList, AllocationsAreAlignedAndNeverOverlap)
{
    // Enough of every size to run through several blocks.
    std::map<std::uintptr_t, std::size_t> taken;  // start -> size
    for (int i = 0; i < 200000; ++i) {
        // 7919 shares no factor with 1100, so any 1100 successive values of i give each size from
        // 1 to 1100 once.
        const std::size_t size = 1 + static_cast<std::size_t>(i * 7919) % 1100;
        auto* p = static_cast<unsigned char*>(my_malloc(size));
        const auto at = reinterpret_cast<std::uintptr_t>(p);
        // Alignment is promised only for sizes that are multiples of the record's own alignment.
        if (size % alignof(rec_desc) == 0) {
            ASSERT_EQ(at % alignof(rec_desc), 0u) << size;
        }
        std::memset(p, 0xA5, size);
        taken[at] = size;
    }
    std::uintptr_t end = 0;
    // The map is sorted by address, so each start needs comparing only with the end of its
    // neighbour below.
    for (auto [at, size] : taken) {
        ASSERT_GE(at, end) << "two allocations overlap";
        end = at + size;
    }
    // One larger than any block so far still comes.
    EXPECT_NE(my_malloc(100 << 20), nullptr);
}

TEST_F(RecordList, TheInputBlockGrowsKeepingItsBytes)
{
    char* input = allocate_input(10);
    std::memcpy(input, "0123456789", 10);
    input = grow_input(input, 10, 3 << 20);
    EXPECT_EQ(std::string(input, 10), "0123456789");
    input[(3 << 20) - 1] = 'x';  // all of it is there
}

}  // namespace
