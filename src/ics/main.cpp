// plovex-ics: the command line, the order of the run. The export is read
// as plovex reads it, with the same faults and messages, and written as
// iCalendar.
#include "core/reader.h"
#include "core/record_list.h"
#include "ics/writer.h"
#include "io/messages.h"
#include "io/streams.h"
#include "system/system.h"
#include "version.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

namespace {

// The text for output gets the system's line breaks here, character by character; write_error is
// handed plain '\n', since main sets the line break of messages before usage can be called.
void usage(const char* prog, bool to_output)
{
    const std::string text = std::string("Usage: ") + prog +
                             " [-c CODEPAGE] <.ozw file> <.ics file>\n"
                             "Converts a schedule export into an iCalendar file, one event an appointment.\n"
                             "\n"
                             "  -c CODEPAGE  the export's code page: 437, 850, 1252 or utf-8; without it,\n"
                             "               utf-8 when every text is valid UTF-8, else 437\n"
                             "  --help       shows this text\n"
                             "  --version    shows the version\n";
    if (to_output) {
        std::string native;
        for (char c : text)
            native += c == '\n' ? std::string(system_line_break) : std::string(1, c);
        system_write_output(native.data(), native.size());
    } else {
        write_error({text});
    }
}

[[noreturn]] void wrong_command_line(const char* prog)
{
    usage(prog, false);
    end_run(1);
}

// Names match exactly, so "UTF-8" passes and "Utf-8" does not. For an unknown name code_page keeps
// its value and the caller reports it.
bool code_page_named(std::string_view name, CodePage& code_page)
{
    if (name == "437")
        code_page = CodePage::cp437;
    else if (name == "850")
        code_page = CodePage::cp850;
    else if (name == "1252")
        code_page = CodePage::cp1252;
    else if (name == "utf-8" || name == "UTF-8" || name == "utf8")
        code_page = CodePage::utf8;
    else
        return false;
    return true;
}

// SOURCE_DATE_EPOCH where it is set, else now.
std::int64_t stamp()
{
    const char* epoch = std::getenv("SOURCE_DATE_EPOCH");
    if (epoch == nullptr) {
        const auto now = std::chrono::system_clock::now().time_since_epoch();
        return std::chrono::duration_cast<std::chrono::seconds>(now).count();
    }
    std::int64_t seconds = 0;
    const std::size_t len = std::strlen(epoch);
    // At most 11 digits: years up to 5138, within the calendar's reach.
    if (len == 0 || len > 11 || std::strspn(epoch, "0123456789") != len) {
        write_error({"SOURCE_DATE_EPOCH is not a count of seconds: '", epoch, "'\n"});
        end_run(1);
    }
    for (const char* p = epoch; *p != '\0'; ++p)
        seconds = seconds * 10 + (*p - '0');
    return seconds;
}

}  // namespace

// The whole command line and the stamp are settled before a file is opened, so a wrong call ends
// the run with neither touched. The records must be loaded before write_calendar, which is given
// only the code page and the time.
int main(int argc, char* argv[])
{
    prepare_process(argc, argv);
    // Memory that runs out is reported where it is asked for, exceptions or
    // not (the WebAssembly build has none).
    std::set_new_handler(out_of_memory);
    set_message_line_break(system_line_break);
    // With argc 0 the loop below does not run, count stays 0, and the usage text still has a name
    // to show.
    const char* const prog = argc > 0 && argv[0] != nullptr ? argv[0] : "plovex-ics";
    CodePage code_page = CodePage::detect;
    const char* files[2] = {nullptr, nullptr};
    int count = 0;
    // Cleared by "--", after which an argument that begins with '-' is taken as a file name.
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (options && arg == "--") {
            options = false;
        } else if (options && arg == "--help") {
            // Answered at once: arguments after it are not looked at, but an error in one before
            // it has already ended the run.
            usage(prog, true);
            return 0;
        } else if (options && arg == "--version") {
            const std::string text = "plovex-ics " + std::string(plovex_version) + std::string(system_line_break);
            system_write_output(text.data(), text.size());
            return 0;
        } else if (options && arg.starts_with("-c")) {
            // "-c850" gives the name "850" from the same argument; "-c 850" takes the next one and
            // moves i past it, so that it is not counted as a file. A "-c" at the very end gives
            // null. Where the option is repeated, the last one holds.
            const char* name = arg.size() > 2 ? argv[i] + 2 : (i + 1 < argc ? argv[++i] : nullptr);
            if (name == nullptr)
                wrong_command_line(prog);
            if (!code_page_named(name, code_page)) {
                write_error({"Unknown code page '", name, "': use 437, 850, 1252 or utf-8\n"});
                end_run(1);
            }
        } else if (options && arg.size() > 1 && arg[0] == '-') {
            wrong_command_line(prog);
        } else if (count < 2) {
            files[count++] = argv[i];
        } else {
            wrong_command_line(prog);
        }
    }
    if (count < 2)
        wrong_command_line(prog);
    // A bad SOURCE_DATE_EPOCH ends the run here, before the output is opened.
    const std::int64_t when = stamp();
    open_run_input(files[0]);
    open_run_output(files[0], files[1]);
    load_new_records(check_event);
    write_calendar(code_page, when);
    return 0;
}
