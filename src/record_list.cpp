#include "record_list.h"

#include "platform.h"

#include <algorithm>
#include <cstdint>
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

RECORD records = nullptr;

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
void poison(const void*, std::size_t) {}
void unpoison(const void*, std::size_t) {}
#endif

// Records and strings are never freed before the end, so they are cut from
// large blocks, one after the other: no per-allocation overhead, and the
// memory stays compact.
struct Block {
    Block* prev;
    std::size_t size;
};

constexpr std::size_t first_block = 64 << 10;
constexpr std::size_t largest_block = 64 << 20;

Block* blocks = nullptr;
std::size_t next_block = first_block;
char* top = nullptr;
char* end = nullptr;

// A block holding at least `size` bytes after its header: the next size up
// if it can be had, else the least that will do.
void new_block(std::size_t size)
{
    const std::size_t need = sizeof(Block) + size + redzone + alignof(std::max_align_t);
    std::size_t bytes = std::max(next_block, need);
    void* p = allocate_pages(bytes);
    if (p == nullptr) {
        bytes = need;
        p = allocate_pages(bytes);
    }
    if (p == nullptr)
        out_of_memory();
    next_block = std::min(next_block * 2, largest_block);
    blocks = new (p) Block{blocks, bytes};
    top = static_cast<char*>(p) + sizeof(Block);
    end = static_cast<char*>(p) + bytes;
    poison(top, bytes - sizeof(Block));
}

}  // namespace

void out_of_memory()
{
    write_error({"Memory allocation problems.\nAborted!\n"});
    end_run(1);
}

void* my_malloc(std::size_t size)
{
    // The alignment of any type divides its size, so the lowest set bit of
    // the size is alignment enough: strings need none, records get theirs.
    size = std::max<std::size_t>(size, 1);
    const std::size_t align = std::min(size & (~size + 1), alignof(std::max_align_t));
    for (;;) {
        const std::size_t pad = (0 - reinterpret_cast<std::uintptr_t>(top)) & (align - 1);
        if (static_cast<std::size_t>(end - top) >= pad + size + redzone) {
            char* const p = top + pad;
            top = p + size + redzone;
            unpoison(p, size);
            return p;
        }
        new_block(size);
    }
}

RECORD new_rec()
{
    RECORD r = new (my_malloc(sizeof(rec_desc))) rec_desc;
    r->year = r->month = r->day = 0;
    r->stime = r->etime = r->lead = 0;
    r->desc = r->note = r->location = nullptr;
    r->alarm = r->weekview = r->monthview = 1;
    r->next = records;
    records = r;
    return r;
}

void release_records()
{
    while (blocks != nullptr) {
        Block* prev = blocks->prev;
        unpoison(blocks, blocks->size);
        release_pages(blocks);
        blocks = prev;
    }
    next_block = first_block;
    top = end = nullptr;
    records = nullptr;
}
