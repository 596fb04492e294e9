// plovex-ics: the command line, the order of the run. The export is read
// as plovex reads it, with the same faults and messages, and written as
// iCalendar.
#include "core/parts.h"
#include "ics/check.h"
#include "ics/writer.h"
#include "io/report.h"
#include "run/files.h"
#include "system/system.h"
#include "version.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

std::string usage_text(const char* prog)
{
    const std::string text = std::string("Usage: ") + prog +
                             " [-c CODEPAGE] <.ozw file> <.ics file>\n"
                             "Converts a schedule export into an iCalendar file, one event an appointment.\n"
                             "\n"
                             "  -c CODEPAGE  the export's code page: 437, 850, 1252 or utf-8; without it,\n"
                             "               utf-8 when every text is valid UTF-8, else 437\n"
                             "  --help       shows this text\n"
                             "  --version    shows the version\n";
    return text;
}

// --help and --version, on standard output in the system's line breaks.
Fault say(const std::string& text)
{
    std::string native;
    for (char c : text)
        native += c == '\n' ? std::string(system_line_break) : std::string(1, c);
    if (!system_write_output(native.data(), native.size()))
        return fault_of({"Cannot write standard output\n"});
    return {};
}

Fault wrong_command_line(const char* prog)
{
    return fault_of({usage_text(prog)});
}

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
Fault stamp(std::int64_t& seconds)
{
    const char* epoch = std::getenv("SOURCE_DATE_EPOCH");
    if (epoch == nullptr) {
        const auto now = std::chrono::system_clock::now().time_since_epoch();
        seconds = std::chrono::duration_cast<std::chrono::seconds>(now).count();
        return {};
    }
    const std::size_t len = std::strlen(epoch);
    // At most 11 digits: years up to 5138, within the calendar's reach.
    if (len == 0 || len > 11 || std::strspn(epoch, "0123456789") != len)
        return fault_of({"SOURCE_DATE_EPOCH is not a count of seconds: '", epoch, "'\n"});
    seconds = 0;
    for (const char* p = epoch; *p != '\0'; ++p)
        seconds = seconds * 10 + (*p - '0');
    return {};
}

Fault run(int argc, char* argv[])
{
    const char* const prog = argc > 0 && argv[0] != nullptr ? argv[0] : "plovex-ics";
    CodePage code_page = CodePage::detect;
    const char* files[2] = {nullptr, nullptr};
    int count = 0;
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (options && arg == "--") {
            options = false;
        } else if (options && arg == "--help") {
            return say(usage_text(prog));
        } else if (options && arg == "--version") {
            return say("plovex-ics " + std::string(plovex_version) + "\n");
        } else if (options && arg.starts_with("-c")) {
            const char* name = arg.size() > 2 ? argv[i] + 2 : (i + 1 < argc ? argv[++i] : nullptr);
            if (name == nullptr)
                return wrong_command_line(prog);
            if (!code_page_named(name, code_page))
                return fault_of({"Unknown code page '", name, "': use 437, 850, 1252 or utf-8\n"});
        } else if (options && arg.size() > 1 && arg[0] == '-') {
            return wrong_command_line(prog);
        } else if (count < 2) {
            files[count++] = argv[i];
        } else {
            return wrong_command_line(prog);
        }
    }
    if (count < 2)
        return wrong_command_line(prog);
    std::int64_t when = 0;
    if (Fault fault = stamp(when))
        return fault;
    if (Fault fault = open_run_input(files[0]))
        return fault;
    if (Fault fault = open_run_output(files[0], files[1]))
        return fault;
    // A byte-order mark says the texts are UTF-8, where no code page is
    // named.
    if (Fault fault = load_new_records(check_event, true, true))
        return fault;
    if (run_store.utf8_mark && code_page == CodePage::detect)
        code_page = CodePage::utf8;
    if (Fault fault = write_calendar(code_page, when))
        return fault;
    report_fact("count", run_store.count);
    return {};
}

}  // namespace

int main(int argc, char* argv[])
{
    return run_program(argc, argv, run, system_line_break);
}
