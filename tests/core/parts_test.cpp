// Loading an export in parts, on threads of their own, gives what loading
// it whole gives: the same records in the same order, or the same one
// fault, with the same line number.
#include "core/parts.h"
#include "core/input.h"
#include "core/threads.h"
#include "ics/check.h"
#include "support/exports.h"
#include "support/sandbox.h"
#include "support/support.h"

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

struct Outcome {
    std::vector<Loaded> records;
    Fault fault;
    bool operator==(const Outcome& o) const
    {
        return records == o.records && fault.message == o.fault.message && fault.line == o.fault.line &&
               fault.not_an_export == o.fault.not_an_export;
    }
};

void PrintTo(const Outcome& o, std::ostream* os)
{
    *os << o.records.size() << " records; "
        << (o.fault ? "fault on line " + std::to_string(o.fault.line) +
                          (o.fault.not_an_export ? " (no export) " : " ") + o.fault.message
                    : "no fault");
}

// Loads `input`, from a file in `box`, in `threads` parts (and so read in
// parts too), each record checked as plovex-ics checks it, so that faults
// name their line.
Outcome load_in(const Sandbox& box, const std::string& input, int threads)
{
    set_environment("PLOVEX_THREADS", std::to_string(threads).c_str());
    release_records();
    Outcome o;
    write_bytes(box / "in.ozw", input);
    OpenRead opened;
    fin = open_input((box / "in.ozw").string().c_str(), opened);
    EXPECT_NE(fin, nullptr);
    o.fault = load_new_records(check_event);
    set_environment("PLOVEX_THREADS", nullptr);
    EXPECT_EQ(fin, nullptr) << "the loader closes its input, whatever it met";
    std::vector<RECORD> list;
    for (RECORD r = records; r != nullptr; r = r->next) {
        o.records.push_back(loaded(*r));
        list.push_back(r);
    }
    // The writers' walks, side by side over the parts' stretches, give
    // what one walk of the list gives: before and after it is turned round.
    const auto starts = [&](std::size_t n) {
        std::vector<RECORD> every;
        for (std::size_t i = 0; i < list.size(); i += n)
            every.push_back(list[i]);
        return every;
    };
    for (std::size_t n : {1, 3, 64})
        EXPECT_EQ(every_nth(n, static_cast<std::size_t>(threads)), starts(n)) << "every " << n << "th";
    EXPECT_EQ(reverse_records(static_cast<std::size_t>(threads)), list.size());
    std::reverse(list.begin(), list.end());
    std::vector<RECORD> turned;
    for (RECORD r = records; r != nullptr; r = r->next)
        turned.push_back(r);
    EXPECT_EQ(turned, list) << "turned round";
    for (std::size_t n : {1, 5})
        EXPECT_EQ(every_nth(n, static_cast<std::size_t>(threads)), starts(n)) << "every " << n << "th, turned";
    return o;
}

TEST_F(ConverterTest, PartsLoadWhatTheWholeLoads)
{
    std::mt19937 random{1996};
    const Sandbox box;
    int faulty = 0;
    for (int i = 0; i < 300; ++i) {
        const std::string input = random_export(random, i % 3 == 0);
        const Outcome whole = load_in(box, input, 1);
        faulty += whole.fault ? 1 : 0;
        for (int threads : {2, 3, 4, 7, 16})
            ASSERT_EQ(load_in(box, input, threads), whole) << "export " << i << " in " << threads << " parts";
    }
    EXPECT_GT(faulty, 50) << "the faults' paths are taken";
}

// A fault carries the number of its line, at any count of parts; a first
// appointment line that begins with no date says the file is no export.
TEST_F(ConverterTest, AFaultCarriesItsLineAndSaysWhetherTheFileIsNoExport)
{
    const std::string good = "20240108,\"9:00\",\"9:30\",\"8:45\",\"x\",\"Y\"\r\n";
    const std::string many = [&] {
        std::string s;
        for (int i = 0; i < 300; ++i)
            s += good;
        return s;
    }();
    const struct {
        std::string input;
        std::uint64_t line;
        bool not_an_export;
    } cases[] = {
        {"20240117,\"11:00\",\r\n", 1, false},
        {" skipped\r\n\r\n20240117,\"11:00\",\r\n", 3, false},
        {good + good + "20240117,\"11:00\" \"x\"\r\n", 3, false},
        {many + "19960230,\"9:30\",\"10:00\",\"9:15\",\"x\",\"N\"\n", 301, false},
        {many + "x\r\n", 301, false},
        {"\x89PNG\r\n\x1a\n", 1, true},
        {"\"20240108\",\"0900\"\r\n", 1, true},
        {" skipped\r\nHello\r\n" + many, 2, true},
        {"\xEF\xBB\xBFHello\r\n", 1, true},
        {"\xEF\xBB\xBF" + good, 1, false},
    };
    const Sandbox box;
    for (const auto& c : cases) {
        for (int threads : {1, 4}) {
            const Outcome o = load_in(box, c.input, threads);
            EXPECT_EQ(o.fault.line, c.line) << c.input.substr(0, 20) << " at " << threads;
            EXPECT_EQ(o.fault.not_an_export, c.not_an_export) << c.input.substr(0, 20) << " at " << threads;
        }
    }
}

TEST(Parts, TheCountIsForcedByPlovexThreadsAndOtherwiseFollowsTheSize)
{
    set_environment("PLOVEX_THREADS", "4");
    EXPECT_EQ(threads_for(10), 4u);
    for (const char* ignored : {"", "0", "four", "-2", "4x", "99999"}) {
        set_environment("PLOVEX_THREADS", ignored);
        EXPECT_EQ(threads_for(10), 1u) << "'" << ignored << "'";
    }
    set_environment("PLOVEX_THREADS", nullptr);
    EXPECT_EQ(threads_for(1000), 1u) << "a small export is one part";
    EXPECT_EQ(threads_for((4 << 20) - 1), 1u) << "below 4 MB";
    EXPECT_EQ(threads_for(4 << 20), system_processors()) << "from 4 MB on, every processor";
}

TEST(Parts, EveryPartIsDoneOnceWhateverTheCountOfThreads)
{
    for (std::size_t threads : {0, 1, 2, 7, 300}) {
        std::vector<int> done(100, 0);
        for_each_task(done.size(), threads, [&](std::size_t i) { ++done[i]; });
        EXPECT_EQ(done, std::vector<int>(100, 1)) << threads << " threads";
    }
}

// read_ahead on a file whose size is not what was said: shorter (a file
// that shrank since it was opened), or one that cannot be read; and where
// its bytes 0x1A end it.
TEST_F(ConverterTest, ReadAheadReadsAgainAFileThatCameOutShorterAndReportsOneThatFails)
{
    set_environment("PLOVEX_THREADS", "4");
    std::string bytes(1000, 'x');
    for (std::size_t i = 6; i < bytes.size(); i += 7)
        bytes[i] = '\n';
    std::vector<char> block(4000);
    std::size_t read = 99;
    bool ended = true;
    fin = attach_input(temp_file(bytes), "in.ozw");
    EXPECT_EQ(read_ahead(fin, block.data(), 1000, read, ended).message, "");
    EXPECT_EQ(read, 1000u) << "the whole file in parts";
    EXPECT_FALSE(ended) << "more may follow";
    EXPECT_EQ(std::string(block.data(), 1000), bytes);
    close_input(fin);

    // The first 0x1A in the file, whichever part holds it, and whatever
    // the parts after it hold.
    for (const std::size_t at : {0, 249, 250, 700, 999}) {
        std::string ending = bytes;
        ending[at] = '\x1A';
        ending[std::min<std::size_t>(at + 100, 999)] = '\x1A';
        ending[999] = '\x1A';
        fin = attach_input(temp_file(ending), "in.ozw");
        EXPECT_EQ(read_ahead(fin, block.data(), 1000, read, ended).message, "");
        EXPECT_EQ(read, at);
        EXPECT_TRUE(ended) << at;
        close_input(fin);
    }

    fin = attach_input(temp_file(bytes), "in.ozw");
    EXPECT_EQ(read_ahead(fin, block.data(), 2000, read, ended).message, "");
    EXPECT_EQ(read, 0u) << "a file shorter than its size is read again as it comes";
    EXPECT_FALSE(ended);
    char first[10];
    EXPECT_EQ(read_input(fin, first, sizeof first), 10) << "from its start";
    close_input(fin);

    fin = attach_input(temp_file(bytes), "in.ozw");
    close_input(fin);  // its handle no longer reads
    EXPECT_EQ(read_ahead(fin, block.data(), 1000, read, ended).message, "Cannot read input file 'in.ozw'\n");
    fin = nullptr;
    set_environment("PLOVEX_THREADS", nullptr);
}

}  // namespace
