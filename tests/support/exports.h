// Exports built for the fault tests, with the CSV each must give.
#pragma once

#include "generate.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <random>
#include <string>
#include <vector>

inline const std::string old_csv = "an older output\r\n";

// An appointment whose description is n letters, and the CSV line it gives.
inline std::string ozw_line(std::size_t n)
{
    return "19960527,\"9:30\",\"10:00\",\"9:15\",\"" + std::string(n, 'a') + "\",\"Y\"\r\n";
}
inline std::string csv_line(std::size_t n)
{
    return "\"19960527\",\"0930\",\"1000\",\"1\",\"0915\",\"" + std::string(std::min<std::size_t>(n, 51), 'a') +
           "\",\"" + std::string(n, 'a') + "\",\"\",\"19960527\",\"0\",\"0\"\r\n";
}

// An export whose CSV has a line break ending exactly `end` bytes into the
// file, and that CSV.
struct Export {
    std::string ozw, csv;
};
inline Export export_ending_at(std::size_t end)
{
    const std::size_t fixed = csv_line(51).size() - 102;
    auto length = [&](std::size_t n) { return fixed + std::min<std::size_t>(n, 51) + n; };
    std::vector<std::size_t> lines;  // in output order
    std::size_t total = 0;
    while (end - total > length(900))
        total += length(400), lines.push_back(400);
    const std::size_t last = end - total - fixed - 51;
    lines.push_back(last);
    Export e;
    for (std::size_t n : lines)
        e.csv += csv_line(n);
    for (auto n = lines.rbegin(); n != lines.rend(); ++n)
        e.ozw += ozw_line(*n);
    return e;
}

// A CSV larger than any pipe's buffer.
inline const Export big = [] {
    Export e;
    for (int i = 0; i < 3000; ++i) {
        e.ozw += ozw_line(60);
        e.csv += csv_line(60);
    }
    return e;
}();

// A generated export of `lines` of the usual short lines.
inline std::string generated(std::uint64_t lines)
{
    std::string ozw;
    std::FILE* file = std::tmpfile();
    generate_export(file, lines, 1996);
    std::rewind(file);
    char buf[65536];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, file)) > 0;)
        ozw.append(buf, n);
    std::fclose(file);
    return ozw;
}

// Lines of every kind the reader tells apart, short ones among them, so
// that a part's first lines, which the run loads itself, are many; with
// `faulty`, one faulty line among them.
inline std::string random_export(std::mt19937& random, bool faulty)
{
    const char* const lines[] = {
        "19960527,\"9:30\",\"10:00\",\"9:15\",\"Team meeting @Room12\",\"Y\"\r\n",
        "20240108,\"12:30\",\"13:30\",\"12:15\",\"Lunch\twith Ann\",\"N\"\n",
        "1,\"\",\"\",\"\",\"\",\"\"\n",
        "19991231,\"23:00\",\"1:00\",\"0:00\",\"Escapes \\\"q\\\" \\n  folded   blanks\",\"Y\"\r\n",
        "\r\n",
        "  indented, skipped\n",
        "20000229,\"25:30\",\"26:00\",\"0:00\",\"late\",\"\\Y\"\r\n",
    };
    const char* const faults[] = {
        "19960527,\"9:30\" \"10:00\"\r\n",                     // a syntax error
        "19960230,\"9:30\",\"10:00\",\"9:15\",\"x\",\"N\"\n",  // no calendar date
        "18991231,\"9:30\",\"10:00\",\"9:15\",\"x\",\"N\"\n",  // outside the calendar's years
    };
    std::string s;
    const int count = static_cast<int>(random() % 200);
    const int bad = faulty ? static_cast<int>(random() % (count + 1)) : -1;
    for (int i = 0; i < count; ++i) {
        if (i == bad)
            s += faults[random() % std::size(faults)];
        s += lines[random() % std::size(lines)];
        if (random() % 50 == 0)
            s += std::string(1000 + random() % 100, 'x') + "\n";  // read in pieces
    }
    if (random() % 4 == 0 && !s.empty())
        s.pop_back();  // no final line break
    if (random() % 8 == 0)
        s.insert(random() % (s.size() + 1), 1, '\x1A');  // the end, wherever it comes
    return s;
}
