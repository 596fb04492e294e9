/*
 * Passes test data through temporary files to the converter's loader and writer, which work on the
 * globals fin, fout and records. The fixture clears these globals around each test. A load runs
 * twice, once with the fast path off and once with it on, and the two results must agree; the
 * writer's output is captured by pointing fout at a temporary file.
 */
#include "support/support.h"

#include "core/parts.h"
#include "csv/writer.h"

#include <stdexcept>

FileHandle temp_file(const std::string& bytes)
{
    std::FILE* file = temp_stream();
    if (file == nullptr)
        throw std::runtime_error("no temporary file");
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    // Flushes the bytes and moves to the start before the handle is duplicated; the duplicate
    // shares the file position and stays open after fclose.
    std::rewind(file);
    const FileHandle handle = handle_of(file);
    std::fclose(file);
    return handle;
}

std::string file_bytes(std::FILE* file)
{
    // Whoever wrote through a duplicated handle left the shared position at the end.
    std::rewind(file);
    std::string bytes;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, file)) > 0;)
        bytes.append(buf, n);
    return bytes;
}

std::string output_of(const std::function<void()>& f)
{
    std::FILE* file = temp_stream();
    if (file == nullptr)
        throw std::runtime_error("no temporary file");
    // The writer closes a handle of its own; this one reads the file after.
    fout = attach_output(handle_of(file), "out.csv");
    f();
    fout = nullptr;
    std::string bytes = file_bytes(file);
    std::fclose(file);
    return bytes;
}

namespace {

void close_streams()
{
    // Still set only if a test attached an input that no loader closed.
    if (fin != nullptr)
        close_input(fin);
    fin = nullptr;
    fout = nullptr;  // every test's output is a temporary file, gone at exit
}

}  // namespace

// Clears up before the test as well as after it, so state left by code outside this fixture cannot
// leak in.
void ConverterTest::SetUp()
{
    close_streams();
    release_records();
}

void ConverterTest::TearDown()
{
    close_streams();
    release_records();
}

Loaded loaded(const rec_desc& r)
{
    // The text is copied into strings of its own, because load still compares the first list after
    // the second load_once has released the records it came from.
    return {r.year,      r.month,
            r.day,       r.stime,
            r.etime,     r.lead,
            r.alarm,     r.weekview,
            r.monthview, std::string(r.desc()),
            r.note(),    std::string(r.location())};
}

void PrintTo(const Loaded& r, std::ostream* os)
{
    *os << r.year << '/' << r.month << '/' << r.day << ' ' << r.stime << '-' << r.etime << " lead " << r.lead
        << " alarm " << r.alarm << " views " << r.weekview << r.monthview << " desc " << testing::PrintToString(r.desc)
        << " note " << testing::PrintToString(r.note) << " location " << testing::PrintToString(r.location);
}

namespace {

std::vector<Loaded> load_once(const std::string& input, bool fast_path, Fault& fault)
{
    release_records();
    fin = attach_input(temp_file(input), "in.ozw");
    // The fault is handed back unchecked: load expects none, while load_fault is after its
    // message.
    fault = load_new_records(nullptr, fast_path);
    EXPECT_EQ(fin, nullptr) << "the loader closes its input";
    std::vector<Loaded> list;
    for (RECORD r = records; r != nullptr; r = r->next)
        list.push_back(loaded(*r));
    return list;
}

}  // namespace

std::string input_of(const std::string& bytes)
{
    InStream* in = attach_input(temp_file(bytes), "in.ozw");
    std::string all;
    // Smaller than many inputs on purpose of the loop: 250 bytes need at least three reads, and
    // zero or a negative count ends it.
    char buf[100];
    for (std::ptrdiff_t n; (n = read_input(in, buf, sizeof buf)) > 0;)
        all.append(buf, static_cast<std::size_t>(n));
    close_input(in);
    return all;
}

std::vector<Loaded> ConverterTest::load(const std::string& input)
{
    // Read as the field readers read every line, then as the program does;
    // the records stay for the test.
    Fault general_fault, fault;
    const std::vector<Loaded> general = load_once(input, false, general_fault);
    // The fast path goes second, so the records left in the list are the ones it made.
    std::vector<Loaded> list = load_once(input, true, fault);
    EXPECT_EQ(list, general) << "lines read where they lie give what the field readers give";
    EXPECT_EQ(fault.message, "") << "a load without a fault";
    EXPECT_EQ(general_fault.message, "") << "a load without a fault";
    return list;
}

Fault ConverterTest::load_fault(const std::string& input)
{
    Fault general, fault;
    // The records are ignored here; only the two messages are compared.
    load_once(input, false, general);
    load_once(input, true, fault);
    EXPECT_EQ(fault.message, general.message) << "lines read where they lie fail as the field readers do";
    return fault;
}

std::string ConverterTest::write()
{
    return output_of([] {
        EXPECT_EQ(write_new_records().message, "");
        // Checked inside the callback, since output_of sets fout to null afterwards and a later
        // check would always pass.
        EXPECT_EQ(fout, nullptr) << "the writer closes its output";
    });
}
