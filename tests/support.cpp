/*
 * Feeds byte strings to the converter's streams through temporary files and collects what it
 * writes. Loading attaches fin and copies the resulting list; writing attaches fout and reads the
 * file once the writer has closed its handle. The fixture resets these globals and the records
 * around each test.
 */
#include "support.h"

#include "reader.h"
#include "writer.h"

#include <stdexcept>

FileHandle temp_file(const std::string& bytes)
{
    std::FILE* file = std::tmpfile();
    if (file == nullptr)
        throw std::runtime_error("no temporary file");
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    // Rewinding also flushes the buffered bytes, so the handle taken next sees the whole content
    // from its start.
    std::rewind(file);
    const FileHandle handle = handle_of(file);
    std::fclose(file);
    return handle;
}

std::string file_bytes(std::FILE* file)
{
    std::rewind(file);
    std::string bytes;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, file)) > 0;)
        bytes.append(buf, n);
    return bytes;
}

std::string output_of(const std::function<void()>& f)
{
    std::FILE* file = std::tmpfile();
    if (file == nullptr)
        throw std::runtime_error("no temporary file");
    // The writer closes a handle of its own; this one reads the file after.
    fout = attach_output(handle_of(file), "out.csv");
    f();
    // Cleared here as well, so that no pointer to a closed stream remains when f does not reset
    // it.
    fout = nullptr;
    std::string bytes = file_bytes(file);
    std::fclose(file);
    return bytes;
}

namespace {

void close_streams()
{
    if (fin != nullptr)
        close_input(fin);
    fin = nullptr;
    fout = nullptr;  // every test's output is a tmpfile, gone at exit
}

}  // namespace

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

std::vector<rec_desc> ConverterTest::load(const std::string& input)
{
    fin = attach_input(temp_file(input), "in.ozw");
    load_new_records();
    EXPECT_EQ(fin, nullptr) << "the loader closes its input";
    std::vector<rec_desc> list;
    // The copies are shallow: their next and text pointers still refer to the list's own storage
    // and are good until the records are released.
    for (RECORD r = records; r != nullptr; r = r->next)
        list.push_back(*r);
    return list;
}

std::string ConverterTest::write()
{
    return output_of([] {
        write_new_records();
        EXPECT_EQ(fout, nullptr) << "the writer closes its output";
    });
}
