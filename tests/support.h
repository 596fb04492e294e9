// Runs pieces of the converter inside the test process.
#pragma once

#include "platform.h"
#include "record_list.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

// A new handle of the file's own, at its start, for a stream to close.
FileHandle handle_of(std::FILE* file);
// A temporary file holding `bytes`, open at its start.
FileHandle temp_file(const std::string& bytes);
// Everything in the file from its start.
std::string file_bytes(std::FILE* file);

// Runs `f` with fout on a new temporary file, which `f` closes; the bytes
// it left there.
std::string output_of(const std::function<void()>& f);

// The fault a call ended the run with.
struct Fault {
    bool ended = false;
    int status = 0;
    std::string message;  // standard error's bytes
};

template <class F>
Fault catch_fault(F&& f)
{
    Fault fault;
    testing::internal::CaptureStderr();
    try {
        f();
    } catch (const RunEnded& e) {
        fault.ended = true;
        fault.status = e.status;
    }
    fault.message = testing::internal::GetCapturedStderr();
    return fault;
}

// Starts and ends each test with an empty list and no open streams.
class ConverterTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Loads `input` as a file's bytes; the records in list order.
    std::vector<rec_desc> load(const std::string& input);
    // Writes the list as CSV; the output file's bytes.
    std::string write();
};
