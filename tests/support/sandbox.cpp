/*
 * Gives a test a scratch directory to run the program in and compares what the run leaves, byte
 * for byte. check_run follows the whole path: it builds a Sandbox, writes the files of the case,
 * runs the program, then checks status, streams, files and folder listing. The helpers that pick
 * the program and its runner read the environment at each call, so a change made by a test takes
 * effect at once.
 */
#include "support/sandbox.h"

#include "support/support.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

std::string read_bytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    // A file that cannot be opened gives an empty string, the same as an empty file;
    // bytes_if_exists tells the two apart.
    bytes << in.rdbuf();
    return bytes.str();
}

void write_bytes(const fs::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

std::optional<std::string> bytes_if_exists(const fs::path& path)
{
    // The link itself is looked at, not its target, so a dangling link counts as existing and
    // reads as empty bytes.
    if (!fs::exists(fs::symlink_status(path)))
        return std::nullopt;
    return read_bytes(path);
}

std::vector<std::string> files_in(const fs::path& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string program_under_test(const char* program)
{
    const char* const name =
        std::string_view(program) == PLOVEX_ICS_PATH ? "PLOVEX_ICS_UNDER_TEST" : "PLOVEX_UNDER_TEST";
    const char* const other = std::getenv(name);
    // A variable set to nothing counts as unset.
    return other != nullptr && *other != '\0' ? other : program;
}

std::vector<std::string> test_runner()
{
    const char* const env = std::getenv("PLOVEX_TEST_RUNNER");
    // Here a variable set to nothing does count: it gives no words, so programs start directly
    // even if the build names a runner. Words split at white space and quotes are not understood.
    std::istringstream words(env != nullptr ? env : PLOVEX_TEST_RUNNER);
    std::vector<std::string> runner;
    for (std::string w; words >> w;)
        runner.push_back(w);
    return runner;
}

std::optional<std::string> runner_cannot(const char* what)
{
    const std::vector<std::string> runner = test_runner();
    if (runner.empty())
        return std::nullopt;
    return "the runner " + runner.front() + " cannot show " + what;
}

std::optional<std::string> wasi_cannot(const char* what)
{
    const char* const system = std::getenv("PLOVEX_TEST_SYSTEM");
    if (system == nullptr || std::string_view(system) != "wasi")
        return std::nullopt;
    return std::string("WASI cannot show ") + what;
}

Sandbox::Sandbox()
{
    // Seeded once per process, so successive sandboxes draw different numbers; create_directory
    // returns false for a name already taken, and the loop draws again.
    static std::mt19937_64 random{std::random_device{}()};
    do
        base_ = fs::temp_directory_path() / ("plovex-test-" + std::to_string(random()));
    while (!fs::create_directory(base_));
    fs::create_directory(dir());
}

Sandbox::~Sandbox()
{
    std::error_code ec;
    // A run may have taken away the owner's rights to the folder, which would stop remove_all.
    // Errors go to ec because a destructor must not throw.
    fs::permissions(dir(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(base_, ec);
}

testing::AssertionResult same_bytes(const std::optional<std::string>& actual,
                                    const std::optional<std::string>& expected)
{
    if (actual == expected)
        return testing::AssertionSuccess();
    if (!actual || !expected)
        return testing::AssertionFailure() << (actual ? "a file where none was expected" : "no file");
    // Stops at the end of the shorter string, so "abc" against "abcd" differs at byte 3.
    const auto [a, e] = std::mismatch(actual->begin(), actual->end(), expected->begin(), expected->end());
    const std::size_t at = static_cast<std::size_t>(a - actual->begin());
    // Shows up to 40 bytes of context before the difference: at 100, the excerpt covers bytes 60
    // to 139.
    const std::size_t from = at < 40 ? 0 : at - 40;
    return testing::AssertionFailure() << actual->size() << " bytes, " << expected->size()
                                       << " expected; first difference at byte " << at << ":\n  got      "
                                       << testing::PrintToString(actual->substr(from, 80)) << "\n  expected "
                                       << testing::PrintToString(expected->substr(from, 80));
}

void check_run(const RunCase& c)
{
    Sandbox box;
    write_bytes(box / "in.ozw", c.input);
    if (c.old_output)
        write_bytes(box / "out.csv", *c.old_output);

    const Result r = box.run(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(same_bytes(r.err, c.err));
    EXPECT_EQ(r.out, "") << "nothing goes to standard output";
    EXPECT_TRUE(same_bytes(bytes_if_exists(box / "out.csv"), c.output));
    EXPECT_TRUE(same_bytes(read_bytes(box / "in.ozw"), c.input)) << "the input is never changed";
    // Kept in sorted order, as files_in returns the names.
    std::vector<std::string> expected_files = {"in.ozw"};
    if (c.output)
        expected_files.push_back("out.csv");
    EXPECT_EQ(files_in(box.dir()), expected_files) << "nothing is left beside the files";
}

void PrintTo(const RunCase& c, std::ostream* os)
{
    *os << c.name;
}

std::string run_case_name(const testing::TestParamInfo<RunCase>& info)
{
    std::string name;
    // GoogleTest takes only letters, digits and underscores here, so "a-b" and "a b" both become
    // "a_b"; case names must still differ after that.
    for (char c : info.param.name)
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}
