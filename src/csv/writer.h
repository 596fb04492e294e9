// Writes the record list to fout as CSV: eleven quoted columns a record.
#pragma once

#include "core/record_list.h"
#include "io/messages.h"

#include <cstddef>

// One quoted text column; CR, LF and the double quote are escaped with a
// backslash, a null string is an empty column. `str` may be read up to 64
// bytes past its end, as every note can.
void put_text(const char* str);
void write_record(RECORD r);
// Writes every record from the head of the list on, then closes fout; a
// write fault comes back, and the output is left as it was.
Fault write_new_records();
// Writes `count` records from `newest` on, one section of the export as
// load_from_end hands it on, the later sections first.
void write_section(RECORD newest, std::size_t count);
