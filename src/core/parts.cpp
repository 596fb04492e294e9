// The export is cut into parts right after line breaks. Each thread loads
// its part into a store of its own and keeps the fault it meets. The
// loader reads up to line_overread bytes past a line, into the next part,
// where that part's thread may rewrite bytes in place: so each thread
// leaves the lines that start near its part's beginning to the run, which
// loads them once every thread is done, in file order, before it looks at
// that part's fault. The run's store then takes over every part's blocks
// and links their lists, the last part's newest record first.
#include "core/parts.h"

#include "core/input.h"
#include "core/record_list.h"
#include "core/threads.h"
#include "io/report.h"
#include "io/streams.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

namespace {

// How near a part's beginning a line may start and still be left to the
// run: beyond what the loader reads past the line before.
constexpr std::size_t overread = 128;
static_assert(overread >= line_overread);

struct Part {
    char* begin;  // the first line
    char* own;    // the first line its thread loads
    char* end;
    std::uint64_t first_line = 1;  // the number of the line at begin
    std::uint64_t own_line = 1;    // and at own
    RecordStore store;             // what its thread loaded
    RECORD own_records = nullptr;  // its list, once the run's store has its blocks
    std::size_t own_count = 0;
    RECORD oldest = nullptr;
    Fault fault;                // what its thread met
    std::vector<Fault> faults;  // the faulty lines it left out, where they are kept
};

// Right after the first line break at or after p, or end.
char* next_line(char* p, char* end)
{
    if (p >= end)
        return end;
    const void* found = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
    return found != nullptr ? static_cast<char*>(const_cast<void*>(found)) + 1 : end;
}

// Runs `work` for each part, on `threads` threads.
template <class Work>
void on_threads(std::vector<Part>& parts, std::size_t threads, Work work)
{
    for_each_task(parts.size(), threads, [&](std::size_t k) { work(parts[k]); });
}

// Links `list`, whose oldest record is `oldest`, before `head`.
RECORD link_before(RECORD head, RECORD list, RECORD oldest)
{
    if (list == nullptr)
        return head;
    oldest->next = head;
    return list;
}

// The parts of [input, input + len): each from the line after the one
// its share starts in, to the end of the line its share's end falls in;
// `own` is the first line its thread loads, past what the loader of the
// line before may read.
std::vector<Part> cut_parts(char* input, std::size_t len, std::size_t count)
{
    char* const end = input + len;
    std::vector<Part> parts(count);
    char* begin = input;
    for (std::size_t k = 0; k < count; ++k) {
        char* const cut =
            k + 1 == count ? end : std::max(begin, next_line(input + share_start(len, count, k + 1), end));
        parts[k].begin = begin;
        parts[k].end = cut;
        parts[k].own = k == 0 ? begin : next_line(std::min(begin + overread - 1, cut), cut);
        begin = cut;
    }
    return parts;
}

// The lines' numbers, from the line breaks before each part, counted on
// the threads.
void number_lines(std::vector<Part>& parts, std::size_t threads)
{
    const std::size_t count = parts.size();
    std::vector<std::uint64_t> breaks(count);
    on_threads(parts, threads, [&](Part& part) {
        breaks[static_cast<std::size_t>(&part - parts.data())] = line_breaks(part.begin, part.end);
    });
    for (std::size_t k = 1; k < count; ++k)
        parts[k].first_line = parts[k - 1].first_line + breaks[k - 1];
    for (Part& part : parts)
        part.own_line = part.first_line + line_breaks(part.begin, part.own);
}

// The run's store takes every part's blocks at once, so that nothing is
// lost whichever part met a fault; then, in file order, each part's first
// lines, loaded into it, and the part's list, or its fault, if it met
// one. The list's stretches are kept, so that the writers can walk it side
// by side too.
Fault join_parts(std::vector<Part>& parts, RecordCheck check, bool fast_path, std::vector<Fault>* faults)
{
    RECORD head = run_store.records;
    for (Part& part : parts) {
        part.own_records = part.store.records;
        part.own_count = part.store.count;
        take_blocks(run_store, part.store);
    }
    Fault fault;
    std::vector<ListStretch> stretches;  // the oldest first
    for (Part& part : parts) {
        if (part.own != part.begin) {
            run_store.records = head;
            const std::size_t before = run_store.count;
            Loader loader(&run_store, check, fast_path, faults);
            fault = load_lines(loader, part.begin, part.own, part.first_line);
            head = run_store.records;
            if (fault)
                break;
            if (run_store.count > before)
                stretches.push_back({head, run_store.count - before});
        }
        head = link_before(head, part.own_records, part.oldest);
        run_store.count += part.own_count;
        if (part.own_count > 0)
            stretches.push_back({part.own_records, part.own_count});
        if (faults != nullptr)
            std::move(part.faults.begin(), part.faults.end(), std::back_inserter(*faults));
        if (part.fault) {
            fault = std::move(part.fault);
            break;
        }
    }
    run_store.records = head;
    if (!fault)
        run_store.stretches.assign(stretches.rbegin(), stretches.rend());
    return fault;
}

}  // namespace

Fault load_in_parts(char* input, std::size_t len, RecordCheck check, bool fast_path, std::vector<Fault>* faults)
{
    const std::size_t threads = threads_for(len);
    if (threads == 1) {
        Loader loader(&run_store, check, fast_path, faults);
        return load_lines(loader, input, input + len, 1);
    }
    std::vector<Part> parts = cut_parts(input, len, parts_for(len));
    number_lines(parts, threads);
    on_threads(parts, threads, [&](Part& part) {
        Loader loader(&part.store, check, fast_path, faults != nullptr ? &part.faults : nullptr);
        part.fault = load_lines(loader, part.own, part.end, part.own_line);
        part.oldest = loader.oldest;
    });
    return join_parts(parts, check, fast_path, faults);
}

Fault load_new_records(RecordCheck check, bool fast_path, bool skip_mark, std::vector<Fault>* faults)
{
    char* input = nullptr;
    std::size_t len = 0;
    Fault fault = read_all(fin, input, len);
    close_input(fin);
    fin = nullptr;
    if (fault)
        return fault;
    run_store.input = input;
    run_store.input_bytes = len;
    run_store.utf8_mark = std::string_view(input, len).starts_with(utf8_mark);
    if (run_store.utf8_mark)
        report_fact("mark", "utf-8");
    if (run_store.utf8_mark && skip_mark)
        return load_in_parts(input + utf8_mark.size(), len - utf8_mark.size(), check, fast_path, faults);
    return load_in_parts(input, len, check, fast_path, faults);
}
