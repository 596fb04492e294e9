// A time zone's rules, as the IANA time-zone database gives them (RFC 8536
// TZif files): the UTC offset each local time of an appointment had, on
// its own date, so that events can be written in UTC.
#pragma once

#include "io/messages.h"

#include <cstdint>
#include <string_view>
#include <vector>

// The zone's changes of offset in time order, each the first local time
// (seconds from 1970, read as if UTC) that takes the new offset. A local
// time the zone skipped takes the offset before the change, so it comes
// out after it; one the zone had twice takes the first. Made from the
// file's own changes, then from its rule for the years after them, up to
// the last year a record holds.
struct Zone {
    std::int32_t first_offset = 0;  // before the first change
    std::vector<std::int64_t> from;
    std::vector<std::int32_t> offset;
};

// The zone's rules from a TZif file's bytes; false where they are not a
// TZif file this reads (one with leap seconds included).
bool zone_of_tzif(std::string_view bytes, Zone& zone);

// The offset, in seconds east of UTC, a local time had.
std::int32_t offset_of_local(const Zone& zone, std::int64_t local);

// Whether `name` is one that may name a zone: relative, without "." or
// ".." steps, of the letters a zone's name is made of.
bool zone_name_valid(std::string_view name);

// The zone named `name` (Europe/Berlin): read from TZDIR where it is set,
// else from what the build carries, else from the system's database
// (/usr/share/zoneinfo). "Unknown time zone '%s'..." where none is found.
Fault load_zone(const char* name, Zone& zone);
