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
#include <vector>

namespace {

std::string usage_text(const char* prog)
{
    const std::string text = std::string("Usage: ") + prog +
                             " [-c CODEPAGE] [--skip-faulty] <.ozw file> <.ics file>\n"
                             "       " +
                             prog +
                             " --check <.ozw file>\n"
                             "Converts a schedule export into an iCalendar file, one event an appointment.\n"
                             "\n"
                             "  -c CODEPAGE    the export's code page: 437, 850, 1252 or utf-8; without it,\n"
                             "                 utf-8 when every text is valid UTF-8, else 437\n"
                             "  --check        names every faulty line of the export, and writes nothing\n"
                             "  --skip-faulty  writes the calendar of every line that can be read, and\n"
                             "                 names the faulty lines it leaves out\n"
                             "  --help         shows this text\n"
                             "  --version      shows the version\n";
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

// What the run is asked for: a calendar, a calendar of the lines that can
// be read, or only the faulty lines.
enum class Mode { convert, skip_faulty, check };

// A faulty line as --check and --skip-faulty name it: its number, then the
// diagnostic a conversion gives, marked where it is the calendar's.
// Told to the page too, as a fact of its own: the line, then the words.
void name_faulty_line(const Fault& fault)
{
    const std::string line = std::to_string(fault.line);
    std::string named = "Line " + line;
    if (fault.calendar) {
        // Its message already begins with the line: "Line N: ...".
        named += ", in a calendar: " + fault.message.substr(fault.message.find(": ") + 2);
    } else {
        named += ": " + fault.message;
        if (!named.ends_with('\n'))
            named += '\n';
    }
    write_error({named});
    if (report_wanted())
        report_texts("faulty", {line, std::string_view(named).substr(0, named.size() - 1)});
}

std::string counted(std::uint64_t n, std::string_view one, std::string_view many)
{
    return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

Fault run(int argc, char* argv[])
{
    const char* const prog = argc > 0 && argv[0] != nullptr ? argv[0] : "plovex-ics";
    CodePage code_page = CodePage::detect;
    Mode mode = Mode::convert;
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
        } else if (options && arg == "--check" && mode == Mode::convert) {
            mode = Mode::check;
        } else if (options && arg == "--skip-faulty" && mode == Mode::convert) {
            mode = Mode::skip_faulty;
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
    if (count != (mode == Mode::check ? 1 : 2))
        return wrong_command_line(prog);
    std::int64_t when = 0;
    if (Fault fault = stamp(when))
        return fault;
    if (Fault fault = open_run_input(files[0]))
        return fault;
    if (mode == Mode::check) {
        if (Fault fault = await_run_input(files[0]))
            return fault;
    } else if (Fault fault = open_run_output(files[0], files[1])) {
        return fault;
    }
    // A byte-order mark says the texts are UTF-8, where no code page is
    // named. A memory, read or write fault ends the run in every mode.
    std::vector<Fault> faulty;
    if (Fault fault = load_new_records(check_event, true, true, mode == Mode::convert ? nullptr : &faulty))
        return fault;
    for (const Fault& fault : faulty)
        name_faulty_line(fault);
    const std::string lines = counted(faulty.size(), "faulty line", "faulty lines");
    const std::string appointments = counted(run_store.count, "appointment", "appointments");
    if (mode == Mode::check) {
        report_fact("count", run_store.count);
        if (faulty.empty()) {
            write_error({"No faulty line in '", files[0], "': ", appointments, "\n"});
            return {};
        }
        return fault_of({lines, " in '", files[0], "'; ", appointments, " can be read\n"});
    }
    if (run_store.utf8_mark && code_page == CodePage::detect)
        code_page = CodePage::utf8;
    if (Fault fault = write_calendar(code_page, when))
        return fault;
    if (mode == Mode::skip_faulty)
        write_error({appointments, " written to '", files[1], "'; ", lines, " left out\n"});
    report_fact("count", run_store.count);
    return {};
}

}  // namespace

int main(int argc, char* argv[])
{
    return run_program(argc, argv, run, system_line_break);
}
