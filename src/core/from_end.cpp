#include "core/from_end.h"

#include "buffer_sizes.h"
#include "core/input.h"
#include "core/reader.h"
#include "core/threads.h"
#include "io/report.h"
#include "system/system.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

namespace {

// One section's bytes, and the zeros after them that the loader may read.
struct Section {
    char* bytes = nullptr;
    std::size_t room = 0;

    explicit Section(std::size_t size) { resize(size); }
    ~Section() { resize(0); }
    Section(const Section&) = delete;
    Section& operator=(const Section&) = delete;

    // Room for `size` bytes, none kept; none at all for 0.
    void resize(std::size_t size)
    {
        if (bytes != nullptr)
            release_pages(std::exchange(bytes, nullptr));
        room = size;
        if (size == 0)
            return;
        bytes = static_cast<char*>(allocate_pages(size + input_slack));
        if (bytes == nullptr)
            out_of_memory();
    }
};

// The first faulty line met so far, the earliest in the file, and the line
// breaks of the sections loaded after it, which lie before its section.
struct Met {
    Fault fault;
    std::uint64_t first_line = 0;  // what its section's lines were numbered from
    std::uint64_t breaks_before = 0;
    bool any = false;
};

}  // namespace

bool loads_from_end(const InStream* in)
{
    const std::size_t size = input_size(in);
    return size > 0 && threads_for(size) == 1 && system_reads_at_offsets();
}

Fault load_from_end(InStream* in, SectionWrite write, bool& start_over)
{
    start_over = false;
    const std::size_t size = input_size(in);
    Section section(input_buffer_size);
    std::size_t end = size;  // where the export ends, as far as is known
    bool marked = false;     // a byte 0x1A ends it there
    bool written = false;    // records were handed on
    std::size_t count = 0;
    Met met;
    while (end > 0) {
        const std::size_t from = end - std::min(section.room, end);
        const std::size_t n = end - from;
        char* const bytes = section.bytes;
        const ReadAt read = read_input_at(in, bytes, n, from);
        if (read == ReadAt::failed)
            return read_fault(in);
        if (read == ReadAt::short_file) {
            start_over = true;
            return {};
        }
        if (const void* z = std::memchr(bytes, dos_eof, n)) {
            if (written) {
                start_over = true;
                return {};
            }
            // Nothing after it was the export: what was loaded of it is
            // forgotten.
            end = from + static_cast<std::size_t>(static_cast<const char*>(z) - bytes);
            marked = true;
            count = 0;
            met = Met{};
            continue;
        }
        // A section starts where a line does: after the first line break
        // but the one that may end it, which ends the line before. Where
        // there is none, one line fills the room, and more is taken.
        char* begin = bytes;
        if (from > 0) {
            const void* lf = std::memchr(bytes, '\n', n - 1);
            if (lf == nullptr) {
                section.resize(2 * section.room);
                continue;
            }
            begin = static_cast<char*>(const_cast<void*>(lf)) + 1;
        }
        char* const stop = bytes + n;
        std::memset(stop, 0, input_slack);
        if (from == 0) {
            run_store.utf8_mark = std::string_view(bytes, n).starts_with(utf8_mark);
            if (run_store.utf8_mark)
                report_fact("mark", "utf-8");
        }
        // Lines are numbered from 1 in the export's first section; in any
        // other from 2, since their numbers are known only once the lines
        // before them are counted.
        const std::uint64_t first_line = from == 0 ? 1 : 2;
        if (met.any)
            met.breaks_before += line_breaks(begin, stop);  // the sections cover the export
        RecordStore store;
        Loader loader(&store, nullptr, true);
        if (Fault fault = load_lines(loader, begin, stop, first_line)) {
            met = Met{std::move(fault), first_line, 0, true};
        } else if (!met.any && store.count > 0) {
            write(store.records, store.count);
            written = true;
        }
        count += store.count;
        release_store(store);
        end = from + static_cast<std::size_t>(begin - bytes);
    }
    if (!marked) {
        // A file that grew is read again as it now is.
        char next;
        const ReadAt read = read_input_at(in, &next, 1, size);
        if (read == ReadAt::failed)
            return read_fault(in);
        if (read == ReadAt::done) {
            start_over = true;
            return {};
        }
    }
    run_store.count = count;
    if (met.any && met.fault.line > 0)
        met.fault.line = met.fault.line - met.first_line + 1 + met.breaks_before;
    return std::move(met.fault);
}
