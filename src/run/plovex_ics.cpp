// plovex-ics: the command line, the order of the run. The export is read
// as plovex reads it, with the same faults and messages, and written as
// iCalendar.
#include "core/parts.h"
#include "ics/check.h"
#include "ics/writer.h"
#include "ics/zone.h"
#include "io/report.h"
#include "io/streams.h"
#include "run/files.h"
#include "system/system.h"
#include "version.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::string usage_text(const char* prog)
{
    const std::string text = std::string("Usage: ") + prog + " [OPTION]... <.ozw file> <.ics file>\n" + "       " +
                             prog +
                             " --check <.ozw file>\n"
                             "Converts a schedule export into an iCalendar file, one event an appointment.\n"
                             "\n"
                             "  -c CODEPAGE       the export's code page: 437, 850, 1252 or utf-8; without\n"
                             "                    it, utf-8 when every text is valid UTF-8, else 437\n"
                             "  --zone ZONE       writes timed events in UTC, by the rules the zone had on\n"
                             "                    each date (an IANA name: Europe/Berlin); else floating times\n"
                             "  --max-size SIZE   writes the calendar in files of at most SIZE bytes (or K, M:\n"
                             "                    1024, 1024x1024 bytes each): OUT-1.ics, OUT-2.ics, ...\n"
                             "  --max-events N    the same, of at most N events each\n"
                             "  --check           names every faulty line of the export, and writes nothing\n"
                             "  --skip-faulty     writes the calendar of every line that can be read, and\n"
                             "                    names the faulty lines it leaves out\n"
                             "  --help            shows this text\n"
                             "  --version         shows the version\n";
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

// A count for --max-size (bytes, or K or M of 1024 and 1024x1024) or
// --max-events; false where it is none, 0 or past what a file can hold.
bool count_of(std::string_view text, bool size, std::uint64_t& count)
{
    std::uint64_t unit = 1;
    if (size && !text.empty() && (text.back() == 'K' || text.back() == 'M')) {
        unit = text.back() == 'K' ? 1024 : 1024 * 1024;
        text.remove_suffix(1);
    }
    if (text.empty() || text.size() > 12 || text.find_first_not_of("0123456789") != std::string_view::npos)
        return false;
    count = 0;
    for (const char c : text)
        count = count * 10 + static_cast<std::uint64_t>(c - '0');
    count *= unit;
    return count > 0;
}

// The names of a calendar's files: OUT itself where it is one, else OUT
// with "-1", "-2" ... before its extension, the numbers of one width so
// that the names sort in order.
std::string file_name(std::string_view out, std::size_t number, std::size_t count)
{
    const std::size_t base = out.find_last_of("/\\") + 1;
    std::size_t dot = out.rfind('.');
    if (dot == std::string_view::npos || dot <= base)
        dot = out.size();
    std::string digits = std::to_string(number);
    const std::size_t width = std::to_string(count).size();
    digits.insert(0, width - std::min(digits.size(), width), '0');
    return std::string(out.substr(0, dot)) + "-" + digits + std::string(out.substr(dot));
}

bool exists(const std::string& name)
{
    FileHandle file;
    bool waits = false;
    std::size_t size = 0;
    if (system_open_read(name.c_str(), file, waits, size) != OpenRead::done)
        return false;
    system_close(file);
    return true;
}

// Files of an earlier run that this one did not write, named so that the
// user does not import them with the new: OUT, and the numbered names of
// each width from 1 on, up to the first that is not there.
std::vector<std::string> left_files(std::string_view out, const std::vector<std::string>& written)
{
    std::vector<std::string> left;
    const auto ours = [&](const std::string& name) {
        return std::find(written.begin(), written.end(), name) != written.end();
    };
    if (!ours(std::string(out)) && exists(std::string(out)))
        left.push_back(std::string(out));
    std::size_t widest = 1;
    for (std::size_t count = 9; widest < 7; count = count * 10 + 9, ++widest) {
        for (std::size_t n = 1; n <= count; ++n) {
            const std::string name = file_name(out, n, count);
            if (ours(name))
                continue;
            if (!exists(name))
                break;
            left.push_back(name);
        }
    }
    return left;
}

std::string quoted_list(const std::vector<std::string>& names)
{
    std::string text;
    for (std::size_t i = 0; i < names.size() && i < 10; ++i)
        text += (i > 0 ? ", '" : "'") + names[i] + "'";
    if (names.size() > 10)
        text += " and " + std::to_string(names.size() - 10) + " more";
    return text;
}

// The files a calendar went to, in their order: 'a', or 'a' to 'b'.
std::string span_of(const std::vector<std::string>& names)
{
    return "'" + names.front() + (names.size() > 1 ? "' to '" + names.back() : "") + "'";
}

std::string counted(std::uint64_t n, std::string_view one, std::string_view many)
{
    return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

// The calendar in files named for `out`, as many as the limits take, into
// `names`; then how many, and the files of an earlier run that it leaves
// as they were.
Fault write_in_files(const CalendarStyle& style,
                     FileLimits limits,
                     const InStream* input,
                     const char* out,
                     std::vector<std::string>& names)
{
    const auto open = [&](std::size_t n, std::vector<OutFile*>& outs) -> Fault {
        for (std::size_t k = 1; k <= n; ++k)
            names.push_back(n == 1 ? std::string(out) : file_name(out, k, n));
        for (const std::string& name : names)
            if (same_file(input, name.c_str()))
                return fault_of({"Output file '", name, "' is the input file\n"});
        if (const std::size_t most = system_outputs_allowed(); n > most)
            return fault_of({"The calendar would take ", std::to_string(n), " files, and this system lets a run hold ",
                             std::to_string(most), " open: name a larger --max-size or --max-events\n"});
        for (const std::string& name : names) {
            OutFile* const file =
                outs.empty() ? open_output(name.c_str()) : open_output_after(name.c_str(), outs.back());
            if (file == nullptr)
                return fault_of({"Cannot open output file '", name, "'\n"});
            outs.push_back(file);
        }
        return {};
    };
    if (Fault fault = write_calendar_files(style, limits, open))
        return fault;
    if (names.size() > 1)
        write_error({"The calendar is in ", std::to_string(names.size()), " files: ", span_of(names), "\n"});
    if (const std::vector<std::string> left = left_files(out, names); !left.empty())
        write_error({"Left as they were, from an earlier run: ", quoted_list(left), "\n"});
    return {};
}

Fault run(int argc, char* argv[])
{
    const char* const prog = argc > 0 && argv[0] != nullptr ? argv[0] : "plovex-ics";
    CodePage code_page = CodePage::detect;
    Mode mode = Mode::convert;
    const char* files[2] = {nullptr, nullptr};
    int count = 0;
    bool options = true;
    FileLimits limits;
    const char* zone_name = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // An option's value, after it or after "=".
        const auto value_of = [&](std::string_view option) -> const char* {
            if (arg == option)
                return i + 1 < argc ? argv[++i] : nullptr;
            return argv[i] + option.size() + 1;
        };
        const auto is = [&](std::string_view option) {
            return options && (arg == option ||
                               (arg.starts_with(option) && arg.size() > option.size() && arg[option.size()] == '='));
        };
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
        } else if (is("--zone")) {
            zone_name = value_of("--zone");
            if (zone_name == nullptr)
                return wrong_command_line(prog);
        } else if (is("--max-size") || is("--max-events")) {
            const bool size = is("--max-size");
            const char* const value = value_of(size ? "--max-size" : "--max-events");
            if (value == nullptr)
                return wrong_command_line(prog);
            if (!count_of(value, size, size ? limits.bytes : limits.events))
                return fault_of({"Not a ", size ? "size" : "count", " for ", size ? "--max-size" : "--max-events",
                                 ": '", value, "'\n"});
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
    const bool in_files = limits.bytes != 0 || limits.events != 0;
    if (count != (mode == Mode::check ? 1 : 2) || (mode == Mode::check && (in_files || zone_name != nullptr)))
        return wrong_command_line(prog);
    std::int64_t when = 0;
    if (Fault fault = stamp(when))
        return fault;
    Zone zone;
    if (zone_name != nullptr)
        if (Fault fault = load_zone(zone_name, zone))
            return fault;
    // Files are named after the output: a folder, a device or a pipe
    // gives no names.
    if (in_files && !system_names_a_file(files[1]))
        return fault_of({"Cannot write a calendar in files to '", files[1], "': name a file\n"});
    if (Fault fault = open_run_input(files[0]))
        return fault;
    InStream* const input = fin;
    if (mode == Mode::check || in_files) {
        // A calendar in files opens them once it knows how many.
        if (in_files)
            keep_input(input);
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
    const CalendarStyle style{code_page, when, zone_name != nullptr ? &zone : nullptr};
    std::vector<std::string> names{files[1]};
    if (!in_files) {
        if (Fault fault = write_calendar(style))
            return fault;
    } else {
        names.clear();
        if (Fault fault = write_in_files(style, limits, input, files[1], names))
            return fault;
    }
    if (mode == Mode::skip_faulty)
        write_error({appointments, " written to ", span_of(names), "; ", lines, " left out\n"});
    report_fact("count", run_store.count);
    return {};
}

}  // namespace

int main(int argc, char* argv[])
{
    return run_program(argc, argv, run, system_line_break);
}
