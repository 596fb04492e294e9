/*
 * Builds made-up appointment lines one at a time in a reused string and writes each to the
 * caller's stream. One generator, started from the seed, makes every choice, so the text depends
 * only on the seed and the order of the draws. Adding, dropping or reordering a draw therefore
 * changes what follows for the same seed.
 */
#include "generate.h"

#include <array>
#include <string>
#include <string_view>

namespace {

// splitmix64: small, fast, and the same on every system.
struct Random {
    std::uint64_t state;
    std::uint64_t next()
    {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15u);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
        return z ^ (z >> 31);
    }
    // n must not be zero. The remainder is taken in 64 bits before narrowing, so the result is 0
    // to n - 1.
    unsigned below(unsigned n) { return static_cast<unsigned>(next() % n); }
    bool chance(unsigned percent) { return below(100) < percent; }
    template <class T, std::size_t N>
    const T& pick(const std::array<T, N>& a)
    {
        return a[below(N)];
    }
};

// The stated size must match the list, as missing entries would become empty views that pick could
// return.
constexpr std::array<std::string_view, 24> subjects = {
    "Team meeting",
    "Lunch",
    "Dentist",
    "Call",
    "Design review",
    "1:1",
    "Standup",
    "Budget review",
    "Interview",
    "Workshop",
    "Gym",
    "Car service",
    "Flight",
    "Dinner",
    "Training",
    "Release planning",
    "Doctor",
    "School run",
    "Board meeting",
    "Offsite",
    "Demo",
    "Retro",
    "Conference call",
    "Haircut",
};
constexpr std::array<std::string_view, 16> details = {
    "with Ann",         "re: invoice",       "Q3 figures",   "new hires",      "bring laptop", "and slides",
    "for the move",     "with the supplier", "check agenda", "travel budget",  "room booked",  "follow-up",
    "with Sam and Lee", "prepare notes",     "v2 launch",    "customer visit",
};
constexpr std::array<std::string_view, 12> places = {
    "Room12", "HQ", "Cafe", "Lab3", "Clinic", "Room4B", "Harbour", "Office", "Garage7", "Airport", "Town", "Zoom",
};

constexpr std::array<std::string_view, 4> blank_notes = {"", " ", "\t", "  \t "};

// The hour has no leading zero, the minutes have two digits: 545 gives "9:05". The last digit can
// skip the % 60 because 60 is a multiple of 10.
void put_time(std::string& s, unsigned minutes)
{
    s += '"';
    s += std::to_string(minutes / 60);
    s += ':';
    s += static_cast<char>('0' + minutes % 60 / 10);
    s += static_cast<char>('0' + minutes % 10);
    s += '"';
}

}  // namespace

void generate_export(std::FILE* out, std::uint64_t lines, std::uint64_t seed)
{
    Random rnd{seed};
    std::string s;
    for (std::uint64_t i = 0; i < lines; ++i) {
        s.clear();
        s += std::to_string(1990 + rnd.below(40));
        // Stopping at day 28 keeps the date valid in every month.
        const unsigned month = 1 + rnd.below(12), day = 1 + rnd.below(28);
        s += static_cast<char>('0' + month / 10);
        s += static_cast<char>('0' + month % 10);
        s += static_cast<char>('0' + day / 10);
        s += static_cast<char>('0' + day % 10);
        s += ',';
        // Starts run from 7:00 to 19:25. With at most 240 minutes added the end is 23:25 or
        // earlier, so no appointment passes midnight.
        const unsigned start = 7 * 60 + 5 * rnd.below(150);
        // Now and then a reminder of no length at all.
        const unsigned length = rnd.chance(2) ? 0 : 15 * (1 + rnd.below(16));
        put_time(s, start);
        s += ',';
        put_time(s, start + length);
        s += ',';
        put_time(s, start - 5 * rnd.below(7));
        s += ",\"";
        // Now and then no text, or blanks alone.
        if (rnd.chance(1)) {
            s += rnd.pick(blank_notes);
            s += rnd.chance(70) ? "\",\"Y\"\r\n" : "\",\"N\"\r\n";
            std::fwrite(s.data(), 1, s.size(), out);
            continue;
        }
        s += rnd.pick(subjects);
        if (rnd.chance(75)) {
            // The second chance is drawn only when the first fails, so three spaces come up in
            // about 8.5% of cases.
            s += rnd.chance(15) ? "\t" : rnd.chance(10) ? "   " : " ";
            s += rnd.pick(details);
        }
        if (rnd.chance(30)) {
            s += ", ";
            s += rnd.pick(details);
        }
        if (rnd.chance(10)) {
            s += " \\\"";
            s += rnd.pick(details);
            s += "\\\"";
        }
        // Writes a backslash and an n, not a line break, so the record stays on one line.
        if (rnd.chance(5))
            s += "\\nsee notes";
        if (rnd.chance(3))
            s += " C:\\\\docs\\\\plan.txt";
        if (rnd.chance(40)) {
            s += " @";
            s += rnd.pick(places);
        }
        s += rnd.chance(70) ? "\",\"Y\"\r\n" : "\",\"N\"\r\n";
        std::fwrite(s.data(), 1, s.size(), out);
    }
}
