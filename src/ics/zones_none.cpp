// A build for a system with a time-zone database of its own carries none.
#include "ics/zones_built_in.h"

const std::string_view built_in_zones_version;

std::string_view built_in_zone(std::string_view)
{
    return {};
}
