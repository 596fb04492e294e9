#include "io/report.h"

#include "system/system.h"

#include <charconv>
#include <cstddef>
#include <cstdlib>
#include <string>

namespace {

// A handful of short facts; one that does not fit is left out whole.
char facts[512];
std::size_t used = 0;
// The texts and the cuts, which may be long.
std::string more;

}  // namespace

void report_fact(std::string_view name, std::string_view value)
{
    if (used + name.size() + value.size() + 2 > sizeof facts)
        return;
    for (std::string_view text : {name, std::string_view("="), value, std::string_view("\n")})
        for (char c : text)
            facts[used++] = c;
}

void report_fact(std::string_view name, std::uint64_t value)
{
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    report_fact(name, std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

bool report_wanted()
{
    return system_report_wanted();
}

namespace {

void report_joined(std::string_view name, std::initializer_list<std::string_view> texts, bool escape)
{
    more.append(name).push_back('=');
    bool first = true;
    for (std::string_view text : texts) {
        if (!first)
            more.push_back(';');
        first = false;
        if (!escape) {
            more.append(text);
            continue;
        }
        for (char c : text) {
            if (c == '\\' || c == ';' || c == ',') {
                more.push_back('\\');
                more.push_back(c);
            } else if (c == '\n') {
                more.append("\\n");
            } else {
                more.push_back(c);
            }
        }
    }
    more.push_back('\n');
}

}  // namespace

void report_texts(std::string_view name, std::initializer_list<std::string_view> texts)
{
    report_joined(name, texts, true);
}

void report_values(std::string_view name, std::initializer_list<std::string_view> values)
{
    report_joined(name, values, false);
}

namespace {

// A count the caller set in the environment, else 0.
std::uint64_t count_in(const char* name)
{
    const char* const text = report_wanted() ? std::getenv(name) : nullptr;
    return text != nullptr ? std::strtoull(text, nullptr, 10) : 0;
}

}  // namespace

FileCuts::FileCuts(For kind, std::uint64_t head, std::uint64_t tail)
    : fact_(kind == For::download ? "cut" : "import"), start_(head), last_end_(head)
{
    const std::uint64_t bytes = count_in(kind == For::download ? "PLOVEX_FILE_LIMIT" : "PLOVEX_IMPORT_LIMIT");
    most_items_ = kind == For::download ? 0 : count_in("PLOVEX_IMPORT_EVENTS");
    if (bytes == 0 && most_items_ == 0)
        return;
    // A file holds at least one item beside what each file repeats.
    limit_ = bytes == 0 ? UINT64_MAX : bytes > head + tail ? bytes - head - tail : 1;
}

void FileCuts::cut()
{
    char digits[24];
    const auto stop = std::to_chars(digits, digits + sizeof digits, last_end_).ptr;
    more.append(fact_).append("=").append(digits, stop).push_back('\n');
    start_ = last_end_;
    items_ = 0;
}

void send_report()
{
    if (system_report_wanted())
        system_report(std::string_view(facts, used), more);
}
