// Time zones: TZif files and their rules read as RFC 8536 and POSIX say,
// and the zones the Windows and WebAssembly builds carry the same as the
// system's database they are made from.
#include "ics/zone.h"
#include "support/sandbox.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#if defined(PLOVEX_CARRIED_ZONES)
namespace carried {
extern const std::string_view built_in_zones_version;
std::string_view built_in_zone(std::string_view name);
}  // namespace carried
#endif

namespace {

namespace chr = std::chrono;

std::string be(std::uint64_t value, int bytes)
{
    std::string out;
    for (int i = bytes - 1; i >= 0; --i)
        out += static_cast<char>(value >> (8 * i) & 0xFF);
    return out;
}

// A version 2 TZif file of the given changes (time, offset) after a first
// offset, and a rule; with `leaps` leap seconds, as the "right/" zones.
std::string tzif(std::int32_t first,
                 const std::vector<std::pair<std::int64_t, std::int32_t>>& changes,
                 const std::string& rule,
                 int leaps = 0)
{
    std::vector<std::int32_t> offsets{first};
    for (const auto& c : changes)
        if (std::find(offsets.begin(), offsets.end(), c.second) == offsets.end())
            offsets.push_back(c.second);
    const auto header = [](std::size_t times, std::size_t types, std::size_t leap_count = 0) {
        return std::string("TZif2") + std::string(15, '\0') + be(0, 4) + be(0, 4) + be(leap_count, 4) + be(times, 4) +
               be(types, 4) + be(1, 4);
    };
    std::string v2 = header(changes.size(), offsets.size(), static_cast<std::size_t>(leaps));
    for (const auto& c : changes)
        v2 += be(static_cast<std::uint64_t>(c.first), 8);
    for (const auto& c : changes)
        v2 += static_cast<char>(std::find(offsets.begin(), offsets.end(), c.second) - offsets.begin());
    for (const std::int32_t o : offsets)
        v2 += be(static_cast<std::uint32_t>(o), 4) + std::string(2, '\0');
    v2 += '\0';
    for (int i = 0; i < leaps; ++i)
        v2 += be(78796800, 8) + be(1, 4);
    return header(0, 1) + be(static_cast<std::uint32_t>(first), 4) + std::string(3, '\0') + v2 + "\n" + rule + "\n";
}

std::int64_t local(int y, unsigned m, unsigned d, int h, int min)
{
    const chr::sys_days day{chr::year{y} / chr::month{m} / chr::day{d}};
    return std::int64_t{day.time_since_epoch().count()} * 86400 + h * 3600 + min * 60;
}

}  // namespace

// Each rule's changes, at the local times around them: a time skipped
// takes the offset before the change, one had twice the first.
TEST(Zone, RulesGiveTheOffsetOfEachLocalTime)
{
    struct Case {
        const char* rule;
        std::int64_t local;
        std::int32_t offset;
    } const cases[] = {
        {"CET-1CEST,M3.5.0,M10.5.0/3", local(2030, 3, 31, 1, 59), 3600},
        {"CET-1CEST,M3.5.0,M10.5.0/3", local(2030, 3, 31, 2, 30), 3600},  // skipped: as after the change
        {"CET-1CEST,M3.5.0,M10.5.0/3", local(2030, 3, 31, 3, 0), 7200},
        {"CET-1CEST,M3.5.0,M10.5.0/3", local(2030, 10, 27, 1, 59), 7200},
        {"CET-1CEST,M3.5.0,M10.5.0/3", local(2030, 10, 27, 2, 30), 7200},  // twice: the first
        {"CET-1CEST,M3.5.0,M10.5.0/3", local(2030, 10, 27, 3, 0), 3600},
        {"CET-1CEST,M3.5.0,M10.5.0/3", local(2150, 7, 1, 12, 0), 7200},
        {"EST5EDT,M3.2.0,M11.1.0", local(2040, 3, 11, 2, 0), -5 * 3600},
        {"EST5EDT,M3.2.0,M11.1.0", local(2040, 3, 11, 3, 0), -4 * 3600},
        {"EST5EDT", local(2040, 7, 1, 12, 0), -4 * 3600},  // summer time without a rule: the United States'
        {"<+1030>-10:30<+11>-11,M10.1.0,M4.1.0", local(2040, 1, 1, 12, 0), 11 * 3600},
        {"<+1030>-10:30<+11>-11,M10.1.0,M4.1.0", local(2040, 4, 1, 1, 45), 11 * 3600},
        {"<+1030>-10:30<+11>-11,M10.1.0,M4.1.0", local(2040, 4, 1, 2, 0), 10 * 3600 + 1800},
        {"<+1030>-10:30<+11>-11,M10.1.0,M4.1.0", local(2040, 7, 1, 12, 0), 10 * 3600 + 1800},
        {"IST-1GMT0,M10.5.0,M3.5.0/1", local(2040, 1, 15, 12, 0), 0},  // summer time below standard
        {"IST-1GMT0,M10.5.0,M3.5.0/1", local(2040, 7, 15, 12, 0), 3600},
        {"<-03>3<-02>,M3.5.0/-2,M10.5.0/-1", local(2040, 3, 24, 21, 59), -3 * 3600},  // the day before, at -2:00
        {"<-03>3<-02>,M3.5.0/-2,M10.5.0/-1", local(2040, 3, 24, 23, 0), -2 * 3600},
        {"XXX0YYY,J60,J300", local(2040, 2, 29, 12, 0), 0},  // J60 is March 1, leap year or not
        {"XXX0YYY,J60,J300", local(2040, 3, 1, 12, 0), 3600},
        {"XXX0YYY,59,300", local(2040, 2, 29, 12, 0), 3600},  // 59 counts February 29
        {"<+0530>-5:30", local(2040, 7, 1, 12, 0), 5 * 3600 + 1800},
        {"<-00>0<+01>-1,0/0,J365/25", local(2040, 6, 1, 0, 0), 3600},  // summer time all year
    };
    for (const Case& c : cases) {
        Zone zone;
        ASSERT_TRUE(zone_of_tzif(tzif(0, {}, c.rule), zone)) << c.rule;
        EXPECT_EQ(offset_of_local(zone, c.local), c.offset) << c.rule << " at " << c.local;
    }
}

// The file's own changes, then its rule after the last; before the first,
// the first offset.
TEST(Zone, ChangesComeBeforeTheRule)
{
    Zone zone;
    const std::int64_t change = local(1980, 4, 6, 1, 0);
    ASSERT_TRUE(zone_of_tzif(
        tzif(3208, {{change, 7200}, {local(1980, 9, 28, 1, 0), 3600}}, "CET-1CEST,M3.5.0,M10.5.0/3"), zone));
    EXPECT_EQ(offset_of_local(zone, local(1900, 1, 1, 0, 0)), 3208);
    EXPECT_EQ(offset_of_local(zone, change + 3208 - 1), 3208);
    EXPECT_EQ(offset_of_local(zone, change + 7200), 7200);
    EXPECT_EQ(offset_of_local(zone, local(1981, 1, 1, 0, 0)), 3600);
    EXPECT_EQ(offset_of_local(zone, local(1981, 7, 1, 0, 0)), 7200);
}

TEST(Zone, WhatIsNoZoneIsRefused)
{
    const std::string good = tzif(3600, {{0, 7200}}, "CET-1CEST,M3.5.0,M10.5.0/3");
    for (const std::string& bytes :
         {std::string(), std::string("TZif2"), good.substr(0, good.size() - 1), good.substr(0, 60),
          "TZjf" + good.substr(4), tzif(0, {}, "CET"), tzif(0, {}, "CET-1CEST,M13.5.0,M10.5.0"),
          tzif(0, {}, "CET-1CEST,M3.5.0"), tzif(0, {}, "CET-25"), tzif(0, {{10, 0}, {5, 3600}}, ""),
          tzif(3600, {}, "CET-1", 1)}) {
        Zone zone;
        EXPECT_FALSE(zone_of_tzif(bytes, zone)) << testing::PrintToString(bytes);
    }
    Zone zone;
    EXPECT_TRUE(zone_of_tzif(good, zone));
    EXPECT_TRUE(zone_of_tzif(tzif(0, {}, ""), zone));
    EXPECT_TRUE(zone_of_tzif(tzif(3600, {}, "CET-1"), zone)) << "the same file without its leap second";
}

TEST(Zone, NamesReachNothingButAZone)
{
    for (const char* name : {"Europe/Berlin", "America/Argentina/Buenos_Aires", "Etc/GMT+5", "EST5EDT", "UTC"})
        EXPECT_TRUE(zone_name_valid(name)) << name;
    for (const char* name : {"", "/etc/passwd", "../etc/passwd", "Europe/../../x", "Europe//Berlin", "Europe/", "./UTC",
                             "Europe/Berlin\n", "Europe\\Berlin", "C:UTC"})
        EXPECT_FALSE(zone_name_valid(name)) << name;
}

// TZDIR names the database; an unknown zone, or a file that is none, is
// one message.
TEST(Zone, TzdirIsReadAndAnUnknownZoneIsSaid)
{
    Sandbox box;
    fs::create_directories(box / "zones/Test");
    write_bytes(box / "zones/Test/Half", tzif(0, {}, "<+0530>-5:30"));
    write_bytes(box / "zones/Test/Junk", "not a zone");
    const std::string folder = (box / "zones").string();
    const char* const was = std::getenv("TZDIR");
    const std::string kept = was != nullptr ? was : "";
    set_environment("TZDIR", folder.c_str());
    Zone zone;
    EXPECT_EQ(load_zone("Test/Half", zone).message, "");
    EXPECT_EQ(offset_of_local(zone, 0), 5 * 3600 + 1800);
    for (const char* name : {"Test/Junk", "Test/None", "Test", "../zones/Test/Half"})
        EXPECT_EQ(load_zone(name, zone).message, std::string("Unknown time zone '") + name +
                                                     "': name one of the time-zone database, as Europe/Berlin\n");
    set_environment("TZDIR", was != nullptr ? kept.c_str() : nullptr);
}

#if defined(PLOVEX_CARRIED_ZONES)
namespace {

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return in ? s.str() : std::string();
}

}  // namespace

// Every zone and link the database names gives the same offset carried as
// read from the system's file, at every change of either and a second
// before, and in every year a record holds.
TEST(Zone, EveryCarriedZoneIsTheSystems)
{
    const std::string zi = read_file(PLOVEX_CARRIED_ZONES "/tzdata.zi");
    if (zi.empty())
        GTEST_SKIP() << "no time-zone database at " PLOVEX_CARRIED_ZONES;
    EXPECT_EQ(zi.substr(0, 10 + carried::built_in_zones_version.size()),
              "# version " + std::string(carried::built_in_zones_version));
    std::istringstream lines(zi);
    std::size_t names = 0;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string kind, a, b;
        words >> kind >> a >> b;
        if (kind != "Z" && kind != "L")
            continue;
        const std::string name = kind == "Z" ? a : b;
        Zone system, built;
        ASSERT_TRUE(zone_of_tzif(read_file(PLOVEX_CARRIED_ZONES "/" + name), system)) << name;
        ASSERT_TRUE(zone_of_tzif(carried::built_in_zone(name), built)) << name;
        std::vector<std::int64_t> at;
        for (const Zone* z : {&system, &built})
            for (const std::int64_t from : z->from)
                at.insert(at.end(), {from - 1, from});
        for (int year = 1900; year <= 2156; ++year)
            at.insert(at.end(), {local(year, 1, 15, 12, 0), local(year, 7, 15, 12, 0)});
        for (const std::int64_t t : at) {
            if (t < local(1900, 1, 1, 0, 0) || t >= local(2157, 1, 1, 0, 0))
                continue;
            ASSERT_EQ(offset_of_local(built, t), offset_of_local(system, t)) << name << " at " << t;
        }
        ++names;
    }
    EXPECT_GT(names, 500u);
}
#endif
