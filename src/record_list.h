// Appointment records, the list of all of them, and the one allocation
// routine of the program.
#pragma once

#include <cstddef>
#include <cstdint>

struct rec_desc {
    std::uint8_t year;   // calendar year - 1900, modulo 256
    std::uint8_t month;  // 0 for January, modulo 256
    std::uint8_t day;    // day of the month - 1, modulo 256
    std::int16_t stime;  // minutes after midnight
    std::int16_t etime;
    std::int16_t alarm;  // 1 when the alarm is set
    std::int16_t lead;   // alarm time, in minutes
    const char* desc;    // short description, cut from note
    const char* note;    // the whole description
    const char* location;
    std::int16_t weekview;
    std::int16_t monthview;
    rec_desc* next;
};
using RECORD = rec_desc*;

// Head of the list: the newest record first.
extern RECORD records;

// Never returns null: when memory runs out it reports that and ends the run.
void* my_malloc(std::size_t size);
[[noreturn]] void out_of_memory();

// A record with its defaults, linked in at the head of the list.
RECORD new_rec();

// Frees every record and string and empties the list, for programs that
// run the converter more than once. The converter itself never frees.
void release_records();
