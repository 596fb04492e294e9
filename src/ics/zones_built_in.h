// The time zones a build carries, for systems that have no database of
// their own (Windows, the web page): made from Debian's tzdata as the
// program is built, each as a TZif file of the changes from 1900 on.
#pragma once

#include <string_view>

// The database's version ("2025b"); empty where the build carries none.
extern const std::string_view built_in_zones_version;
// The zone's TZif bytes; empty where the build has no zone of that name.
std::string_view built_in_zone(std::string_view name);
