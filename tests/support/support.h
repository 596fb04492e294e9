// Runs pieces of the converter inside the test process.
#pragma once

#include "core/record_list.h"
#include "io/messages.h"
#include "io/streams.h"
#include "system/system.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

// A new temporary file, open for reading and writing, gone once closed.
// (Each system's own: the Windows C runtime's tmpfile picks names that
// tests running side by side can share.)
std::FILE* temp_stream();
// A new handle of the file's own, at its start, for a stream to close.
FileHandle handle_of(std::FILE* file);
// A temporary file holding `bytes`, open at its start.
FileHandle temp_file(const std::string& bytes);
// A handle of the null device open for reading alone: every write to it
// fails (each system's own).
FileHandle unwritable_handle();
// Everything in the file from its start.
std::string file_bytes(std::FILE* file);

// Sets an environment variable of the test process, or unsets it where
// there is no value (each system's own call).
void set_environment(const char* name, const char* value);

// Runs `f` with fout on a new temporary file, which `f` closes; the bytes
// it left there.
std::string output_of(const std::function<void()>& f);

// Runs f with standard error on a file of its own; what f wrote there,
// byte for byte.
std::string stderr_of(const std::function<void()>& f);

// Everything a file of these bytes gives when read as input.
std::string input_of(const std::string& bytes);

// A record as a test looks at it: its numbers, and its texts as strings.
struct Loaded {
    int year, month, day, stime, etime, lead, alarm, weekview, monthview;
    std::string desc, note, location;
    bool operator==(const Loaded&) const = default;
};
Loaded loaded(const rec_desc& r);
void PrintTo(const Loaded& r, std::ostream* os);

// Starts and ends each test with an empty list and no open streams.
class ConverterTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Loads `input` as a file's bytes, and checks that the field readers
    // alone give the same records; the records in list order.
    std::vector<Loaded> load(const std::string& input);
    // The fault that loading `input` gives, the same by both readers.
    Fault load_fault(const std::string& input);
    // Writes the list as CSV; the output file's bytes.
    std::string write();
};
