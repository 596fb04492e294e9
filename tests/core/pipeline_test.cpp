// Pieces made side by side arrive whole and in order, however many threads
// make them and in whatever order they finish.
#include "core/pipeline.h"

#include "buffer_sizes.h"
#include "support/sandbox.h"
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

// An output file opened by name takes each piece at its place, written by
// the thread that made it: what the stream wrote before the pieces and
// after them stands around them, into a new file and in place of an old
// one longer than the new.
TEST(Pipeline, PiecesWrittenAtTheirPlacesMakeTheSameFile)
{
    Sandbox box;
    for (const bool existing : {false, true}) {
        for (const std::size_t threads : {2, 3, 8}) {
            for (const std::size_t count : {1, 2, 17, 3000}) {
                const fs::path path = box / "out.csv";
                fs::remove(path);
                if (existing)
                    write_bytes(path, std::string(400000, 'o'));
                std::string expected = "head\r\n";
                for (std::size_t i = 0; i < count; ++i)
                    expected += piece(i);
                expected += "tail";
                fout = open_output(path.c_str());
                ASSERT_NE(fout, nullptr);
                const bool at_offsets = output_takes_offsets(*fout);
                write_bytes(fout, "head\r\n");
                write_in_parts(*fout, count, threads, [](std::size_t i, OutStream& out) {
                    if (i % 13 == 0)
                        std::this_thread::sleep_for(std::chrono::microseconds(i % 3 == 0 ? 300 : 20));
                    put(out, piece(i));
                });
                write_bytes(fout, "tail");
                EXPECT_EQ(close_run_output().message, "");
                const std::string written = read_bytes(path);
                EXPECT_EQ(written.size(), expected.size()) << threads << " threads, " << count << " pieces";
                EXPECT_TRUE(written == expected) << threads << " threads, " << count << " pieces";
#if !defined(_WIN32) && !defined(__wasi__)
                EXPECT_TRUE(at_offsets) << "a regular file made beside the old one, or anew";
#endif
            }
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
