// On Windows, neither libical nor iconv is built for the target: the tests
// that hold plovex-ics to them are skipped, each saying so.
#include "reference.h"

std::optional<std::string> no_calendar_parser()
{
    return "libical is not built for Windows here";
}

Calendar parse_calendar(const std::string&)
{
    return {};
}

std::optional<std::string> no_iconv()
{
    return "the C library's iconv is not part of the Windows C runtime";
}

std::optional<char32_t> iconv_character(const char*, unsigned char)
{
    return std::nullopt;
}
