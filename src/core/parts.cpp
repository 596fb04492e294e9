// Loading a large export in parts, each on a thread of its own, with the
// records, the order and the one fault that loading it whole gives.
//
// The export is cut into parts right after line breaks. Each thread loads
// its part into a store of its own and keeps what a fault it meets would
// say. The text kernels read up to 64 bytes past a line, into the next
// part, where that part's thread may rewrite bytes in place: so each
// thread leaves the lines that start near its part's beginning to the run,
// which loads them once every thread is done, in file order, before it
// looks at that part's fault. The run's store then takes over every part's
// blocks and links their lists, the last part's newest record first.
#include "core/parts.h"

#include "buffer_sizes.h"
#include "core/record_list.h"
#include "io/messages.h"
#include "system/system.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// Below this an export is loaded as one part: the threads would cost more
// than they give.
constexpr std::size_t one_part_below = 4 << 20;
// How near a part's beginning a line may start and still be left to the
// run: beyond what the kernels read past the line before.
constexpr std::size_t overread = 128;
// Writing takes at most this many threads: more would hold more pieces in
// memory than they save time.
constexpr std::size_t most_writers = 8;
// No run takes more threads than this, whatever it is told.
constexpr std::size_t most_parts = 256;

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
    std::string fault;  // what its thread's fault said
    int status = 0;     // and its status, if it met one
};

std::uint64_t line_breaks(const char* begin, const char* end)
{
    return static_cast<std::uint64_t>(std::count(begin, end, '\n'));
}

// Right after the first line break at or after p, or end.
char* next_line(char* p, char* end)
{
    if (p >= end)
        return end;
    const void* found = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
    return found != nullptr ? static_cast<char*>(const_cast<void*>(found)) + 1 : end;
}

// Runs `work` for each part, one thread a part.
template <class Work>
void on_threads(std::vector<Part>& parts, Work work)
{
    for_parts(parts.size(), parts.size(), [&](std::size_t k) { work(parts[k]); });
}

// Links `list`, whose oldest record is `oldest`, before `head`.
RECORD link_before(RECORD head, RECORD list, RECORD oldest)
{
    if (list == nullptr)
        return head;
    oldest->next = head;
    return list;
}

}  // namespace

std::size_t threads_for(std::size_t len)
{
    // PLOVEX_THREADS=N, a count of threads, forces that many parts; any
    // other value is not ours and is ignored.
    if (const char* forced = std::getenv("PLOVEX_THREADS")) {
        const std::string_view text(forced);
        std::size_t n = 0;
        if (!text.empty() && text.size() <= 3 && text.find_first_not_of("0123456789") == std::string_view::npos) {
            for (char c : text)
                n = n * 10 + static_cast<std::size_t>(c - '0');
            if (n >= 1)
                return std::min(n, most_parts);
        }
    }
    if (len < one_part_below)
        return 1;
    return std::clamp<std::size_t>(system_processors(), 1, most_parts);
}

std::size_t read_ahead(InStream* in, char* block, std::size_t size)
{
    // Not a regular file, or an empty one: read as it comes.
    const std::size_t count = threads_for(size);
    if (count == 1 || size == 0)
        return 0;
    // Each thread the same share of the file, into its own place in the
    // block: the memory is first touched by many.
    std::vector<ReadAt> results(count, ReadAt::done);
    for_parts(count, count, [&](std::size_t k) {
        const std::size_t from = size / count * k, to = k + 1 == count ? size : size / count * (k + 1);
        results[k] = read_input_at(in, block + from, to - from, from);
    });
    for (ReadAt r : results)
        if (r == ReadAt::failed)
            fail_input(in);
    // A file that came out shorter than its size is read again, as it is.
    for (ReadAt r : results) {
        if (r == ReadAt::short_file) {
            if (!input_seek(in, 0))
                fail_input(in);
            return 0;
        }
    }
    if (!input_seek(in, size))
        fail_input(in);
    return size;
}

void load_in_parts(char* input, std::size_t len, RecordCheck check, bool fast_path)
{
    const std::size_t count = threads_for(len);
    char* const end = input + len;
    if (count == 1) {
        Loader loader(&run_store, check, fast_path);
        load_lines(loader, input, end, 1);
        return;
    }
    std::vector<Part> parts(count);
    for (Part& part : parts)
        part.fault.reserve(8192);  // a line and its diagnostic, at the most
    char* begin = input;
    for (std::size_t k = 0; k < count; ++k) {
        char* const cut = k + 1 == count ? end : std::max(begin, next_line(input + len / count * (k + 1), end));
        parts[k].begin = begin;
        parts[k].end = cut;
        parts[k].own = k == 0 ? begin : next_line(std::min(begin + overread - 1, cut), cut);
        begin = cut;
    }
    // The lines' numbers, from the line breaks before each part.
    std::vector<std::uint64_t> breaks(count);
    on_threads(parts, [&](Part& part) {
        breaks[static_cast<std::size_t>(&part - parts.data())] = line_breaks(part.begin, part.end);
    });
    for (std::size_t k = 0; k < count; ++k) {
        parts[k].first_line = k == 0 ? 1 : parts[k - 1].first_line + breaks[k - 1];
        parts[k].own_line = parts[k].first_line + line_breaks(parts[k].begin, parts[k].own);
    }

    on_threads(parts, [&](Part& part) {
        keep_messages(&part.fault);
        Loader loader(&part.store, check, fast_path);
        try {
            try {
                load_lines(loader, part.own, part.end, part.own_line);
            } catch (const std::bad_alloc&) {
                out_of_memory();
            }
        } catch (const RunEnded& e) {
            part.status = e.status;
        }
        part.oldest = loader.oldest;
        keep_messages(nullptr);
    });

    // The run's store takes every block at once, so that nothing is lost
    // whatever ends the run; then, in file order, each part's first lines,
    // loaded into it, and the part's fault, if it met one.
    RECORD head = run_store.records;
    for (Part& part : parts) {
        part.own_records = part.store.records;
        part.own_count = part.store.count;
        take_blocks(run_store, part.store);
    }
    for (Part& part : parts) {
        if (part.own != part.begin) {
            run_store.records = head;
            Loader loader(&run_store, check, fast_path);
            load_lines(loader, part.begin, part.own, part.first_line);
            head = run_store.records;
        }
        head = link_before(head, part.own_records, part.oldest);
        run_store.count += part.own_count;
        if (part.status != 0) {
            run_store.records = head;
            system_write_error(part.fault.data(), part.fault.size());
            end_run(part.status);
        }
    }
    run_store.records = head;
}

void write_in_parts(OutStream& to,
                    std::size_t count,
                    std::size_t threads,
                    const std::function<void(std::size_t, OutStream&)>& format)
{
    threads = std::min({threads, count, most_writers});
    if (threads <= 1) {
        for (std::size_t i = 0; i < count; ++i)
            format(i, to);
        return;
    }
    struct Slot {
        std::vector<char> bytes;
        std::size_t size = 0;
        bool ready = false;
    };
    // Each slot with room for a piece from the start: growing it on the
    // threads would give memory back and forth, which stalls them all.
    std::vector<Slot> slots(2 * threads);
    for (Slot& slot : slots)
        slot.bytes.reserve(output_piece_room);
    std::mutex lock;
    std::condition_variable freed, filled;  // a slot was written out; one was filled
    std::size_t taken = 0, written = 0;
    bool stop = false;
    std::string fault;
    fault.reserve(8192);
    int status = 0;

    auto work = [&] {
        std::string said;
        said.reserve(8192);
        keep_messages(&said);
        for (;;) {
            std::unique_lock<std::mutex> held(lock);
            if (stop || taken == count)
                break;
            const std::size_t i = taken++;
            freed.wait(held, [&] { return stop || i < written + slots.size(); });
            if (stop)
                break;
            held.unlock();
            Slot& slot = slots[i % slots.size()];
            OutStream out = memory_output(slot.bytes);
            int failed = 0;
            try {
                try {
                    format(i, out);
                } catch (const std::bad_alloc&) {
                    out_of_memory();
                }
            } catch (const RunEnded& e) {
                failed = e.status;
            }
            held.lock();
            if (failed != 0 && status == 0) {
                status = failed;
                fault = said;
                stop = true;
            }
            slot.size = static_cast<std::size_t>(out.next - out.buf);
            slot.ready = true;
            filled.notify_one();
        }
        keep_messages(nullptr);
    };
    std::vector<std::thread> workers;
    try {
        for (std::size_t t = 0; t < threads; ++t)
            workers.emplace_back(work);
    } catch (const std::system_error&) {
        if (workers.empty())
            throw;
    }
    // Whatever ends the run here, the workers end first.
    auto finish = [&] {
        {
            std::lock_guard<std::mutex> held(lock);
            stop = true;
        }
        freed.notify_all();
        for (std::thread& t : workers)
            t.join();
    };
    // A fault in writing ends the run only once the workers are done.
    std::string said;
    said.reserve(8192);
    keep_messages(&said);
    try {
        while (written < count) {
            Slot& slot = slots[written % slots.size()];
            {
                std::unique_lock<std::mutex> held(lock);
                filled.wait(held, [&] { return slot.ready || status != 0; });
                if (status != 0)
                    break;
            }
            write_bytes(&to, std::string_view(slot.bytes.data(), slot.size));
            std::lock_guard<std::mutex> held(lock);
            slot.ready = false;
            ++written;
            freed.notify_all();
        }
    } catch (const RunEnded& e) {
        keep_messages(nullptr);
        finish();
        system_write_error(said.data(), said.size());
        end_run(e.status);
    }
    keep_messages(nullptr);
    finish();
    if (status != 0) {
        system_write_error(fault.data(), fault.size());
        end_run(status);
    }
}

void for_parts(std::size_t count, std::size_t threads, const std::function<void(std::size_t)>& work)
{
    threads = std::min(threads, count);
    if (threads <= 1) {
        for (std::size_t i = 0; i < count; ++i)
            work(i);
        return;
    }
    // Each thread every threads-th piece, from its own first; the shares of
    // threads that cannot be had (no memory for a stack, say) on this one.
    std::vector<std::thread> workers;
    std::size_t started = 0;
    const auto share = [&](std::size_t t) {
        for (std::size_t i = t; i < count; i += threads)
            work(i);
    };
    try {
        for (; started < threads; ++started)
            workers.emplace_back(share, started);
    } catch (const std::system_error&) {
    }
    for (std::size_t t = started; t < threads; ++t)
        share(t);
    for (std::thread& w : workers)
        w.join();
}
