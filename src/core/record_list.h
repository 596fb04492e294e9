// Appointment records, the stores they and their texts are cut from, the
// run's list of them, and the checked allocation my_malloc: when memory
// runs out it ends the run (out_of_memory) from whichever thread asked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

// One appointment. Its texts are stored once: the note's bytes follow the
// record (in the line it was read from, or in the same allocation), and
// the short description and the location lie within the note.
struct rec_desc {
    rec_desc* next;
    std::int16_t stime;  // minutes after midnight
    std::int16_t etime;
    std::int16_t lead;      // alarm time, in minutes
    std::uint16_t note_at;  // where the note starts, counted from the record
    std::uint8_t year;      // calendar year - 1900, modulo 256
    std::uint8_t month;     // 0 for January, modulo 256
    std::uint8_t day;       // day of the month - 1, modulo 256
    std::uint8_t desc_len;  // the short description: the note's first bytes
    std::uint16_t location_at;
    std::uint8_t location_len;
    std::uint8_t alarm : 1;  // 1 when the alarm is set
    std::uint8_t weekview : 1;
    std::uint8_t monthview : 1;

    // The whole description, NUL-terminated.
    const char* note() const { return reinterpret_cast<const char*>(this) + note_at; }
    // Cut from the note.
    std::string_view desc() const { return {note(), desc_len}; }
    std::string_view location() const { return {note() + location_at, location_len}; }
};
using RECORD = rec_desc*;

// A stretch of a list: `count` records from `first` on.
struct ListStretch {
    RECORD first;
    std::size_t count;
};

// A store of records and strings: cut one after the other from large
// blocks, which are freed only as a whole (the store, or the input's block
// once grown), so that there is no overhead per allocation and the memory
// stays compact; and the list of its records,
// the newest first. A run has one, and each thread that loads a part of
// the export one of its own, which the run's store takes over after.
struct StoreBlock {
    StoreBlock* prev;
    std::size_t size;
};
struct RecordStore {
    StoreBlock* blocks = nullptr;
    std::size_t next_block = 64 << 10;
    char* top = nullptr;
    char* end = nullptr;
    RECORD records = nullptr;
    std::size_t count = 0;        // of its records
    char* input = nullptr;        // the export, where it was read whole
    std::size_t input_bytes = 0;  // of the export they were read from
    bool utf8_mark = false;       // the export began with a byte-order mark
    // Its list's stretches, head first, where it was loaded in parts: so
    // that it can be walked side by side. They hold while they start at
    // the head and add up to the count.
    std::vector<ListStretch> stretches;
};
extern RecordStore run_store;

// Head of the run's list: the newest record first.
extern RECORD& records;

// Never returns null: when memory runs out it reports that and ends the
// run. Without a store: the run's.
void* my_malloc(RecordStore& store, std::size_t size);
void* my_malloc(std::size_t size);

// Bytes a reader may read past the end of any note, so that it can take a
// machine word or a vector at a time.
inline constexpr std::size_t note_slack = 64;

// A record with its defaults, linked in at the head of the store's list:
// made at `place`, aligned and with room for it, its note starting
// `note_at` bytes on; or allocated with room for a note of `note_size`
// bytes (terminator included) right after it.
RECORD new_rec(RecordStore& store, void* place, std::size_t note_at);
RECORD new_rec(RecordStore& store, std::size_t note_size);
RECORD new_rec(void* place, std::size_t note_at);
RECORD new_rec(std::size_t note_size);
// Where new_rec(store, note_size) puts the note.
char* note_room(RECORD r);

// The whole input lives in a block of its own in the run's store; growing
// it keeps its first `used` bytes.
char* allocate_input(std::size_t size);
char* grow_input(char* input, std::size_t used, std::size_t size);

// The run's records from the head on, every `n`th: where each piece of n
// records starts, for pieces of output made side by side. The list's
// stretches are walked on up to `threads` threads, where it has them.
std::vector<RECORD> every_nth(std::size_t n, std::size_t threads);
// Runs work(index, r) for each record r of the i-th piece of `piece`
// records, whose first is starts[i] (every_nth); index counts in list
// order.
template <class Work>
void each_of_piece(const std::vector<RECORD>& starts, std::size_t piece, std::size_t i, Work work)
{
    RECORD r = starts[i];
    for (std::size_t index = i * piece; index < (i + 1) * piece && r != nullptr; ++index, r = r->next)
        work(index, r);
}

// Turns the run's list round, the oldest record first, its stretches on
// up to `threads` threads where it has them; gives the count of records.
std::size_t reverse_records(std::size_t threads);

// The first of at most `n` records of the list from `r` on that lies among
// the run's export's bytes, where its line was read: as every record of a
// line of the usual shape does, with its note, before the bytes of every
// later line. Null where none does.
RECORD first_in_input(RECORD r, std::size_t n);
// Gives back to the system the whole pages of the export's bytes within
// [begin, end), which nothing reads after.
void forget_input(const char* begin, const char* end);

// Moves every block of `from` into `into`, and empties `from`; its list is
// the caller's to link.
void take_blocks(RecordStore& into, RecordStore& from);

// Frees every record and string of a store and empties its list.
void release_store(RecordStore& store);
// Frees every record and string of the run and empties its list, for
// programs that run the converter more than once. The converter itself
// frees no record or string: only the export's first block, once it has
// moved to a larger one.
void release_records();
