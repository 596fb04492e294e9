// Pieces made side by side arrive whole and in order, however many threads
// make them and in whatever order they finish.
#include "core/pipeline.h"

#include "buffer_sizes.h"
#include "support/support.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

namespace {

void put(OutStream& out, std::string_view bytes)
{
    while (!bytes.empty()) {
        const std::size_t n = std::min(bytes.size(), output_slack);
        char* const w = output_room(&out);
        std::memcpy(w, bytes.data(), n);
        out.next = w + n;
        bytes.remove_prefix(n);
    }
}

// Piece i: its number and a run of bytes of its own length, some pieces
// much longer than the rest.
std::string piece(std::size_t i)
{
    return std::to_string(i) + ":" +
           std::string(i % 5 == 0 ? 5000 + i : i * 37 % 300, static_cast<char>('a' + i % 26)) + "\n";
}

}  // namespace

TEST(Pipeline, PiecesArriveInOrderWhateverTheirThreadsAndTimes)
{
    for (const std::size_t threads : {1, 2, 3, 8, 16}) {
        for (const std::size_t count : {0, 1, 2, 17, 3000}) {
            std::string expected;
            for (std::size_t i = 0; i < count; ++i)
                expected += piece(i);
            const std::string written = output_of([&] {
                write_in_parts(*fout, count, threads, [](std::size_t i, OutStream& out) {
                    // Some pieces take long, so that later ones finish first
                    // and the writer, or every worker, waits.
                    if (i % 13 == 0 || (i / 100) % 7 == 3)
                        std::this_thread::sleep_for(std::chrono::microseconds(i % 3 == 0 ? 300 : 20));
                    put(out, piece(i));
                });
                EXPECT_EQ(close_output(fout).message, "");
            });
            EXPECT_EQ(written.size(), expected.size()) << threads << " threads, " << count << " pieces";
            EXPECT_TRUE(written == expected) << threads << " threads, " << count << " pieces";
        }
    }
}

// After a write that fails, no more pieces are made: the workers stop once
// the piece each holds is done, and the fault is reported at the close.
TEST(Pipeline, NoPieceIsMadeAfterAFailedWrite)
{
    for (const std::size_t threads : {1, 2, 4, 8}) {
        std::atomic<std::size_t> made{0};
        fout = attach_output(unwritable_handle(), "out.csv");
        // Each piece fills the output's buffer, so that its write is tried
        // at once.
        write_in_parts(*fout, 1000, threads, [&made](std::size_t, OutStream& out) {
            ++made;
            put(out, std::string(output_buffer_size + 1, 'x'));
        });
        EXPECT_EQ(close_output(fout).message, "Cannot write output file 'out.csv'\n");
        fout = nullptr;
        // The one written, those in the ring's slots, and one a worker.
        EXPECT_LE(made.load(), 1 + 3 * threads) << threads << " threads";
    }
}
