// Every system call a run makes, made to fail in turn: in the builds with
// fault injection (src/system/faults.h), each program at one and at four
// threads is run once for each call of each kind, that call failing. Each
// run keeps the promise: the conversion whole, or status 1 with the
// message of that fault and the older output as it was; never a crash,
// another message or a file left beside the output.
#include "fault_injection.h"
#include "support/exports.h"
#include "support/sandbox.h"
#include "system/faults.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <sstream>

namespace {

const char* const call_names[system_calls] = {"open", "read", "write", "close", "rename", "allocate", "thread"};

// How many calls of each kind a run makes that succeeds, as the program
// tells them; empty if it tells none.
std::map<std::string, std::uint64_t> calls_of(const Sandbox& box, Start start)
{
    start.env.push_back({"PLOVEX_FAULT", "count"});
    const Result r = box.run(start);
    std::map<std::string, std::uint64_t> calls;
    std::istringstream lines(r.err);
    std::string name;
    for (std::uint64_t n; lines >> name >> n;)
        calls[name] = n;
    return calls;
}

TEST(FaultWalk, EveryFailedCallKeepsThePromise)
{
    if (const auto reason = threads_set_for_all())
        GTEST_SKIP() << *reason;
    if (!fault_injection)
        GTEST_SKIP() << "this build fails no call on purpose: the sanitize and tsan presets do";
    if (const auto reason = runner_cannot("the calls of the program itself"))
        GTEST_SKIP() << *reason;
    // Lines long and short, so that the small buffers' reads and writes
    // are many, and pieces of output on threads.
    std::string lines;
    for (int i = 0; i < 12; ++i)
        lines += ozw_line(static_cast<std::size_t>(5 + 37 * i % 90));
    // And the same ended by a byte 0x1A after two lines: one thread, which
    // writes the CSV from the export's end back, meets it late, empties
    // its output and loads the export whole.
    std::string ended = lines;
    ended.insert(ended.find('\n', ended.find('\n') + 1) + 1, "\x1A");
    struct Program {
        const char* path;
        const char* output;
        const char* line_break;
    } const programs[] = {{PLOVEX_PATH, "out.csv", "\r\n"}, {PLOVEX_ICS_PATH, "out.ics", "\n"}};
    std::map<std::string, int> faults_seen;
    for (const Program& p : programs) {
        const std::string nl = p.line_break, out = p.output;
        const std::map<std::string, std::vector<std::string>> messages = {
            {"open", {"Cannot open input file 'in.ozw'" + nl, "Cannot open output file '" + out + "'" + nl}},
            {"read", {"Cannot read input file 'in.ozw'" + nl}},
            {"write", {"Cannot write output file '" + out + "'" + nl}},
            {"close", {"Cannot write output file '" + out + "'" + nl}},
            {"rename", {"Cannot write output file '" + out + "'" + nl}},
            {"allocate", {"Memory allocation problems." + nl + "Aborted!" + nl}},
            {"thread", {}},  // a thread refused is no fault: its work is done by another
        };
        for (const std::string& ozw : {lines, ended})
            for (const char* threads : {"1", "4"}) {
                Sandbox box;
                write_bytes(box / "in.ozw", ozw);
                const Start start{.args = {"in.ozw", out},
                                  .program = p.path,
                                  .env = {{"PLOVEX_THREADS", threads}, {"SOURCE_DATE_EPOCH", "0"}}};
                ASSERT_EQ(box.run(start).status, 0);
                const std::string whole = read_bytes(box / out);
                const std::map<std::string, std::uint64_t> calls = calls_of(box, start);
                ASSERT_EQ(calls.size(), static_cast<std::size_t>(system_calls))
                    << "the program under test tells no counts";
                for (const char* kind : call_names) {
                    for (std::uint64_t n = 1; n <= calls.at(kind); ++n) {
                        const std::string what = std::string(p.path) + ", " + threads + " threads, " + kind + " " +
                                                 std::to_string(n) + " of " + std::to_string(calls.at(kind));
                        write_bytes(box / out, old_csv);
                        Start failing = start;
                        failing.env.push_back({"PLOVEX_FAULT", std::string(kind) + ":" + std::to_string(n)});
                        const Result r = box.run(failing);
                        if (r.status == 0) {
                            EXPECT_EQ(r.err, "") << what;
                            EXPECT_TRUE(same_bytes(read_bytes(box / out), whole)) << what;
                        } else {
                            ++faults_seen[kind];
                            EXPECT_EQ(r.status, 1) << what;
                            const std::vector<std::string>& allowed = messages.at(kind);
                            const bool known = std::find(allowed.begin(), allowed.end(), r.err) != allowed.end();
                            EXPECT_TRUE(known) << what << ": " << testing::PrintToString(r.err);
                            EXPECT_TRUE(same_bytes(read_bytes(box / out), old_csv)) << what;
                        }
                        std::vector<std::string> expected = {"in.ozw", out};
                        std::sort(expected.begin(), expected.end());
                        EXPECT_EQ(files_in(box.dir()), expected) << what;
                        EXPECT_EQ(read_bytes(box / "in.ozw"), ozw) << what;
                        // So that one broken call is reported alone.
                        for (const std::string& name : files_in(box.dir()))
                            if (name != "in.ozw" && name != out)
                                fs::remove(box / name);
                    }
                }
            }
    }
    // Each kind of fault that a run can meet was met.
    for (const char* kind : {"open", "read", "write", "close", "rename", "allocate"})
        EXPECT_GT(faults_seen[kind], 0) << kind;
}

}  // namespace
