#include "core/record_list.h"

#include "core/threads.h"
#include "io/messages.h"
#include "system/system.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define PLOVEX_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PLOVEX_ASAN 1
#endif
#endif
#if defined(PLOVEX_ASAN)
#include <sanitizer/asan_interface.h>
#endif

namespace {

// Under AddressSanitizer the blocks are poisoned but for what has been
// handed out, with a gap after each allocation, so that reading or writing
// past the end of a record or string is caught as with malloc.
#if defined(PLOVEX_ASAN)
constexpr std::size_t redzone = 16;
void poison(const void* p, std::size_t n)
{
    ASAN_POISON_MEMORY_REGION(p, n);
}
void unpoison(const void* p, std::size_t n)
{
    ASAN_UNPOISON_MEMORY_REGION(p, n);
}
#else
constexpr std::size_t redzone = 0;
void poison(const void*, std::size_t)
{
}
void unpoison(const void*, std::size_t)
{
}
#endif

constexpr std::size_t largest_block = 64 << 20;

// A block holding at least `size` bytes after its header: the next size up
// if it can be had, else the least that will do.
void new_block(RecordStore& store, std::size_t size)
{
    const std::size_t need = sizeof(StoreBlock) + size + redzone + alignof(std::max_align_t);
    std::size_t bytes = std::max(store.next_block, need);
    void* p = allocate_pages(bytes);
    if (p == nullptr) {
        bytes = need;
        p = allocate_pages(bytes);
    }
    if (p == nullptr)
        out_of_memory();
    store.next_block = std::min(store.next_block * 2, largest_block);
    store.blocks = new (p) StoreBlock{store.blocks, bytes};
    store.top = static_cast<char*>(p) + sizeof(StoreBlock);
    store.end = static_cast<char*>(p) + bytes;
    poison(store.top, bytes - sizeof(StoreBlock));
}

}  // namespace

RecordStore run_store;
RECORD& records = run_store.records;

void* my_malloc(RecordStore& store, std::size_t size)
{
    // The alignment of any type divides its size, so the lowest set bit of
    // the size is alignment enough: strings need none, records get theirs.
    size = std::max<std::size_t>(size, 1);
    const std::size_t align = std::min(size & (~size + 1), alignof(std::max_align_t));
    for (;;) {
        const std::size_t pad = (0 - reinterpret_cast<std::uintptr_t>(store.top)) & (align - 1);
        if (static_cast<std::size_t>(store.end - store.top) >= pad + size + redzone) {
            char* const p = store.top + pad;
            store.top = p + size + redzone;
            unpoison(p, size);
            return p;
        }
        new_block(store, size);
    }
}

void* my_malloc(std::size_t size)
{
    return my_malloc(run_store, size);
}

// The reader makes the record of a line of the usual shape in the bytes
// that its date and times took: at least 31, from wherever they start.
static_assert(sizeof(rec_desc) + alignof(rec_desc) - 1 <= 31,
              "a record fits in the bytes of its line's date and times");

namespace {

RECORD link(RecordStore& store, RECORD r, std::size_t note_at)
{
    r->next = store.records;
    r->stime = r->etime = r->lead = 0;
    r->note_at = static_cast<std::uint16_t>(note_at);
    r->year = r->month = r->day = 0;
    r->desc_len = 0;
    r->location_at = 0;
    r->location_len = 0;
    r->alarm = r->weekview = r->monthview = 1;
    store.records = r;
    ++store.count;
    return r;
}

// A block to itself, at the head of the block list.
char* own_block(RecordStore& store, std::size_t size)
{
    void* p = allocate_pages(sizeof(StoreBlock) + size);
    if (p == nullptr)
        out_of_memory();
    store.blocks = new (p) StoreBlock{store.blocks, sizeof(StoreBlock) + size};
    return static_cast<char*>(p) + sizeof(StoreBlock);
}

}  // namespace

RECORD new_rec(RecordStore& store, void* place, std::size_t note_at)
{
    return link(store, new (place) rec_desc, note_at);
}

RECORD new_rec(RecordStore& store, std::size_t note_size)
{
    // A size that is a multiple of the record's alignment gets it.
    constexpr std::size_t align = alignof(rec_desc);
    const std::size_t size = (sizeof(rec_desc) + note_size + note_slack + align - 1) / align * align;
    return link(store, new (my_malloc(store, size)) rec_desc, sizeof(rec_desc));
}

RECORD new_rec(void* place, std::size_t note_at)
{
    return new_rec(run_store, place, note_at);
}

RECORD new_rec(std::size_t note_size)
{
    return new_rec(run_store, note_size);
}

char* note_room(RECORD r)
{
    return reinterpret_cast<char*>(r) + sizeof(rec_desc);
}

char* allocate_input(std::size_t size)
{
    return own_block(run_store, size);
}

char* grow_input(char* input, std::size_t used, std::size_t size)
{
    char* const bigger = own_block(run_store, size);
    std::memcpy(bigger, input, used);
    // Unlink the old block and give it back.
    for (StoreBlock** b = &run_store.blocks; *b != nullptr; b = &(*b)->prev) {
        if (reinterpret_cast<char*>(*b) + sizeof(StoreBlock) == input) {
            StoreBlock* const old = *b;
            *b = old->prev;
            release_pages(old);
            break;
        }
    }
    return bigger;
}

namespace {

// The run's stretches, where they still describe its list.
const std::vector<ListStretch>* whole_stretches()
{
    const std::vector<ListStretch>& stretches = run_store.stretches;
    if (stretches.empty() || stretches.front().first != run_store.records)
        return nullptr;
    std::size_t sum = 0;
    for (const ListStretch& stretch : stretches) {
        if (stretch.count == 0)
            return nullptr;
        sum += stretch.count;
    }
    return sum == run_store.count ? &stretches : nullptr;
}

// Turns round at most `count` records from `r` on, the first of them now
// the last, pointing nowhere; gives the new first and how many were turned.
ListStretch turn_round(RECORD r, std::size_t count)
{
    RECORD first = nullptr;
    std::size_t turned = 0;
    for (; turned < count && r != nullptr; ++turned) {
        const RECORD next = r->next;
        r->next = first;
        first = r;
        r = next;
    }
    return {first, turned};
}

std::uintptr_t address(const void* p)
{
    return reinterpret_cast<std::uintptr_t>(p);
}

bool in_input(RECORD r)
{
    return run_store.input != nullptr && address(r) - address(run_store.input) < run_store.input_bytes;
}

}  // namespace

std::vector<RECORD> every_nth(std::size_t n, std::size_t threads)
{
    const std::vector<ListStretch>* stretches = whole_stretches();
    if (stretches == nullptr) {
        std::vector<RECORD> starts;
        std::size_t count = 0;
        for (RECORD r = records; r != nullptr; r = r->next, ++count)
            if (count % n == 0)
                starts.push_back(r);
        return starts;
    }
    std::vector<std::size_t> before(stretches->size());
    for (std::size_t k = 1; k < stretches->size(); ++k)
        before[k] = before[k - 1] + (*stretches)[k - 1].count;
    std::vector<RECORD> starts((run_store.count + n - 1) / n);
    for_each_task(stretches->size(), threads, [&](std::size_t k) {
        const ListStretch& stretch = (*stretches)[k];
        std::size_t index = before[k];
        std::size_t to_start = (n - index % n) % n;  // records before the next piece's first
        RECORD r = stretch.first;
        for (std::size_t i = 0; i < stretch.count; ++i, ++index, r = r->next) {
            if (to_start == 0) {
                starts[index / n] = r;
                to_start = n;
            }
            --to_start;
        }
    });
    return starts;
}

std::size_t reverse_records(std::size_t threads)
{
    const std::vector<ListStretch>* stretches = whole_stretches();
    if (stretches == nullptr) {
        const ListStretch all = turn_round(records, SIZE_MAX);
        records = all.first;
        return all.count;
    }
    // Each stretch turned round on its own; then the first record of
    // each, now its last, linked to the stretch that came before it.
    const std::size_t n = stretches->size();
    std::vector<ListStretch> turned(n);
    for_each_task(n, threads,
                  [&](std::size_t k) { turned[n - 1 - k] = turn_round((*stretches)[k].first, (*stretches)[k].count); });
    for (std::size_t k = 1; k < n; ++k)
        (*stretches)[k].first->next = turned[n - k].first;
    records = turned.front().first;
    run_store.stretches = std::move(turned);
    return run_store.count;
}

RECORD first_in_input(RECORD r, std::size_t n)
{
    for (; n > 0 && r != nullptr; --n, r = r->next)
        if (in_input(r))
            return r;
    return nullptr;
}

void forget_input(const char* begin, const char* end)
{
    const std::uintptr_t base = address(run_store.input);
    const std::uintptr_t from = std::max(address(begin), base);
    const std::uintptr_t to = std::min(address(end), base + run_store.input_bytes);
    if (run_store.input != nullptr && from < to)
        forget_pages(run_store.input + (from - base), run_store.input + (to - base));
}

void take_blocks(RecordStore& into, RecordStore& from)
{
    StoreBlock** last = &from.blocks;
    while (*last != nullptr)
        last = &(*last)->prev;
    *last = into.blocks;
    into.blocks = from.blocks;
    from = RecordStore{};
}

void release_store(RecordStore& store)
{
    while (store.blocks != nullptr) {
        StoreBlock* prev = store.blocks->prev;
        unpoison(store.blocks, store.blocks->size);
        release_pages(store.blocks);
        store.blocks = prev;
    }
    store = RecordStore{};
}

void release_records()
{
    release_store(run_store);
}
