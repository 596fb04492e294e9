#include "record_list.h"

#include "platform.h"

#include <cstdlib>
#include <new>

RECORD records = nullptr;

namespace {

// Every block handed out, so that release_records can free them.
struct Block {
    Block* prev;
};
Block* blocks = nullptr;

}  // namespace

void out_of_memory()
{
    write_error({"Memory allocation problems.\nAborted!\n"});
    end_run(1);
}

void* my_malloc(std::size_t size)
{
    void* p = std::malloc(sizeof(std::max_align_t) + size);
    if (p == nullptr)
        out_of_memory();
    auto* block = static_cast<Block*>(p);
    block->prev = blocks;
    blocks = block;
    return static_cast<char*>(p) + sizeof(std::max_align_t);
}

RECORD new_rec()
{
    RECORD r = new (my_malloc(sizeof(rec_desc))) rec_desc{};
    r->alarm = 1;
    r->weekview = 1;
    r->monthview = 1;
    r->next = records;
    records = r;
    return r;
}

void release_records()
{
    while (blocks != nullptr) {
        Block* prev = blocks->prev;
        std::free(blocks);
        blocks = prev;
    }
    records = nullptr;
}
