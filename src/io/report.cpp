#include "io/report.h"

#include "system/system.h"

#include <charconv>
#include <cstddef>

namespace {

// A handful of short facts; one that does not fit is left out whole.
char facts[512];
std::size_t used = 0;

}  // namespace

void report_fact(std::string_view name, std::string_view value)
{
    if (used + name.size() + value.size() + 2 > sizeof facts)
        return;
    for (std::string_view part : {name, std::string_view("="), value, std::string_view("\n")})
        for (char c : part)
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

void send_report()
{
    if (system_report_wanted())
        system_report(facts, used);
}
