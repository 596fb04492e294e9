#include "core/pipeline.h"

#include "buffer_sizes.h"
#include "core/threads.h"

#include <algorithm>
#include <vector>

namespace {

// Writing takes at most this many threads: more would hold more pieces in
// memory than they save time.
constexpr std::size_t most_writers = 8;

struct Slot {
    std::vector<char> bytes;
    std::size_t size = 0;
    bool ready = false;
};

// What the workers and the writer share; the counts and the slots' flags
// under `lock`, on whose conditions the workers wait for a slot freed and
// the writer for one filled. A write that fails stops the workers: no
// piece is taken after it (`count` falls to those taken). Memory that runs
// out ends the run at once.
struct Ring {
    const std::function<void(std::size_t, OutStream&)>* format;
    std::size_t count;
    std::vector<Slot> slots{};
    Lock lock{};
    static constexpr int freed = 0, filled = 1;
    std::size_t taken = 0, written = 0;
    std::size_t workers = 0, waiting = 0;  // started, and waiting for a slot
    const std::function<void(std::size_t)>* done = nullptr;
    std::size_t told = 0;  // pieces that `done` was told of
    bool telling = false;

    std::size_t free_slots() const { return written + slots.size() - taken; }
};

void make_pieces(void* arg)
{
    Ring& ring = *static_cast<Ring*>(arg);
    for (;;) {
        // A piece is taken once its slot is free. A wake costs its waker
        // more than the piece's write on some systems, so the writer wakes
        // one worker for many slots, and each worker woken wakes the next
        // while slots are free.
        Lock::Held held(ring.lock);
        ++ring.waiting;
        held.wait(Ring::freed, [&] { return ring.taken == ring.count || ring.free_slots() > 0; });
        --ring.waiting;
        if (ring.taken == ring.count)
            return;
        const std::size_t i = ring.taken++;
        const bool more = ring.taken < ring.count && ring.free_slots() > 0 && ring.waiting > 0;
        if (ring.taken == ring.count)
            ring.lock.wake_all(Ring::freed);  // the others' end
        // Told once for every ring's worth of pieces written.
        const std::size_t tell =
            *ring.done && !ring.telling && ring.written >= ring.told + ring.slots.size() ? ring.written : 0;
        if (tell > 0) {
            ring.told = tell;
            ring.telling = true;
        }
        held.unlock();
        if (more)
            ring.lock.wake_one(Ring::freed);
        if (tell > 0)
            (*ring.done)(tell);
        Slot& slot = ring.slots[i % ring.slots.size()];
        OutMemory out = memory_output(slot.bytes);
        (*ring.format)(i, out);
        held.lock();
        if (tell > 0)
            ring.telling = false;
        slot.size = static_cast<std::size_t>(out.next - out.buf);
        slot.ready = true;
        const bool awaited = i == ring.written;  // the writer waits for no other
        held.unlock();
        if (awaited)
            ring.lock.wake_one(Ring::filled);
    }
}

}  // namespace

std::size_t records_per_piece(std::size_t count, std::size_t bytes, std::size_t growth)
{
    const std::size_t average = count > 0 ? bytes / count + 1 : 1;
    return std::clamp<std::size_t>(output_piece_room / (growth * average), 1, output_piece_records);
}

void write_in_parts(OutFile& to,
                    std::size_t count,
                    std::size_t threads,
                    const std::function<void(std::size_t, OutStream&)>& format,
                    const std::function<void(std::size_t)>& done)
{
    threads = std::min({threads, count, most_writers});
    Ring ring{.format = &format, .count = count, .done = &done};
    std::vector<SystemThread> workers;
    if (threads > 1) {
        // Each slot with room for a piece from the start: growing it on
        // the threads would give memory back and forth, which stalls them.
        ring.slots.resize(2 * threads);
        for (Slot& slot : ring.slots)
            slot.bytes.reserve(output_piece_room);
        workers.resize(threads);
        std::size_t started = 0;
        while (started < threads && system_start_thread(workers[started], make_pieces, &ring))
            ++started;
        workers.resize(started);
    }
    if (workers.empty()) {
        for (std::size_t i = 0; i < count && !to.failed; ++i)
            format(i, to);
        return;
    }
    ring.workers = workers.size();
    // Workers are woken once half the slots are free and none is awake:
    // one that is awake takes the next free slot itself.
    const std::size_t wake_at = ring.slots.size() / 2;
    while (ring.written < count) {
        Slot& slot = ring.slots[ring.written % ring.slots.size()];
        {
            Lock::Held held(ring.lock);
            held.wait(Ring::filled, [&] { return slot.ready; });
        }
        write_bytes(&to, std::string_view(slot.bytes.data(), slot.size));
        if (to.failed) {
            // What is still made would go nowhere.
            Lock::Held held(ring.lock);
            ring.count = ring.taken;
            held.unlock();
            ring.lock.wake_all(Ring::freed);
            break;
        }
        Lock::Held held(ring.lock);
        slot.ready = false;
        ++ring.written;
        const bool wake = ring.waiting == ring.workers && ring.free_slots() >= wake_at && ring.taken < count;
        held.unlock();
        if (wake)
            ring.lock.wake_one(Ring::freed);
    }
    for (SystemThread& t : workers)
        system_join_thread(t);
}
