// Where the tests are built for another system than the build machine's
// (Windows, other processors), neither libical nor the C library's code
// page tables are at hand for the target: the tests that hold plovex-ics
// to them are skipped, each saying so.
#include "support/reference.h"

std::optional<std::string> no_calendar_parser()
{
    return "libical is not built for this target here";
}

Calendar parse_calendar(const std::string&, bool)
{
    return {};
}

std::optional<std::string> no_iconv()
{
    return "the C library's iconv tables are not at hand for this target here";
}

std::optional<char32_t> iconv_character(const char*, unsigned char)
{
    return std::nullopt;
}

std::optional<bool> alphabetic(char32_t)
{
    return std::nullopt;
}
