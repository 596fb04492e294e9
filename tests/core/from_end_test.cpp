// Loading from the export's end back, a section at a time, gives what
// loading it whole gives: the same records in the same order, or the same
// fault with the same line number. It starts over only where the file is
// not as its size said, or a byte 0x1A ends the export before records it
// has handed on.
#include "core/from_end.h"
#include "buffer_sizes.h"
#include "core/parts.h"
#include "support/exports.h"
#include "support/sandbox.h"
#include "support/support.h"

#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

std::vector<Loaded> handed;  // every section's records, in the order handed on

void keep(RECORD newest, std::size_t count)
{
    for (RECORD r = newest; count > 0; r = r->next, --count)
        handed.push_back(loaded(*r));
}

struct Outcome {
    std::vector<Loaded> records;
    Fault fault;
    std::size_t count = 0;
    bool start_over = false;
};

InStream* open_in(const Sandbox& box)
{
    static std::string name;  // the stream keeps it for its messages
    name = (box / "in.ozw").string();
    OpenRead opened;
    InStream* in = open_input(name.c_str(), opened);
    EXPECT_NE(in, nullptr);
    return in;
}

Outcome from_end(InStream* in)
{
    release_records();
    handed.clear();
    Outcome o;
    o.fault = load_from_end(in, keep, o.start_over);
    o.records = handed;
    o.count = run_store.count;
    close_input(in);
    return o;
}

Outcome whole(const Sandbox& box)
{
    set_environment("PLOVEX_THREADS", "1");
    release_records();
    fin = open_in(box);
    Outcome o;
    o.fault = load_new_records();
    set_environment("PLOVEX_THREADS", nullptr);
    for (RECORD r = records; r != nullptr; r = r->next)
        o.records.push_back(loaded(*r));
    o.count = run_store.count;
    return o;
}

TEST_F(ConverterTest, FromTheEndLoadsWhatTheWholeLoads)
{
    std::mt19937 random{1997};
    const Sandbox box;
    int faulty = 0, over = 0;
    for (int i = 0; i < 300; ++i) {
        std::string input = random_export(random, i % 3 == 0);
        if (i % 10 == 1)
            input += '\x1A';  // as a DOS editor ends a file
        if (input.empty())
            continue;
        write_bytes(box / "in.ozw", input);
        const Outcome w = whole(box);
        const Outcome e = from_end(open_in(box));
        if (e.start_over) {
            ++over;
            EXPECT_NE(input.find('\x1A'), input.size() - 1) << "export " << i << ": no 0x1A before its end";
            continue;
        }
        faulty += w.fault ? 1 : 0;
        EXPECT_EQ(e.fault.message, w.fault.message) << "export " << i;
        EXPECT_EQ(e.fault.line, w.fault.line) << "export " << i;
        EXPECT_EQ(e.fault.not_an_export, w.fault.not_an_export) << "export " << i;
        if (!w.fault) {
            EXPECT_EQ(e.records, w.records) << "export " << i;
            EXPECT_EQ(e.count, w.count) << "export " << i;
        }
    }
    EXPECT_GT(faulty, 50) << "the faults' paths are taken";
    if (input_buffer_size < 100) {
        EXPECT_GT(over, 0) << "sections small enough to hand records on before a 0x1A";
    }
}

// A file that changed since it was opened, and one that cannot be read.
TEST_F(ConverterTest, FromTheEndStartsOverWhereTheFileIsNotAsItsSizeSaid)
{
    const Sandbox box;
    const std::string input = generated(300);
    const auto path = box / "in.ozw";
    const struct {
        const char* what;
        std::uintmax_t size;  // the file's once opened
        bool start_over;
    } cases[] = {
        {"as it was", input.size(), false},
        {"shorter", input.size() / 2, true},
        {"longer", input.size() + 1, true},
    };
    for (const auto& c : cases) {
        write_bytes(path, input);
        InStream* in = open_in(box);
        std::filesystem::resize_file(path, c.size);
        const Outcome o = from_end(in);
        EXPECT_EQ(o.start_over, c.start_over) << c.what;
        EXPECT_EQ(o.fault.message, "") << c.what;
        if (!c.start_over) {
            EXPECT_EQ(o.count, 300u) << c.what;
        }
    }
    write_bytes(path, input);
    InStream* in = open_in(box);
    close_input(in);  // its handle no longer reads
    bool start_over = false;
    EXPECT_EQ(load_from_end(in, keep, start_over).message, "Cannot read input file '" + path.string() + "'\n");
    EXPECT_FALSE(start_over);
}

}  // namespace
