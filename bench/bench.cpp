// Times plovex against cat and tac on generated exports of growing size
// and prints a table: input size, wall time, throughput, peak memory, and
// the ratio to cat copying the same file and to tac reversing its lines.
// Each run of plovex is paired with a run of cat and of tac just before
// it; the table shows medians over the pairs, so that a machine whose speed
// drifts during the runs moves both sides of a ratio alike.
//
// With --ics, plovex-ics runs in each round too, and its own table gives its
// time and peak memory beside plovex's.
//
// With --floor, a third table holds plovex at 1, 2 and 4 threads and at
// every processor's (PLOVEX_THREADS), for the exports of a million lines
// and more, against the floor program: one that only reads the export and
// writes as many bytes as the CSV. Each variant is paired with the floor in
// A B B A order, each run after a sync, since the write-back of the last
// run's output slows whichever runs next. With --ics too, a fourth holds
// plovex-ics at one thread and at every processor's against a floor that
// writes as many bytes as the calendar.
//
//   plovex_bench [--plovex PATH] [--ics PATH] [--floor PATH] [--dir DIR] [--runs R] [LINES ...]
#include "generate.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Timing {
    double seconds;
    double peak_mb;  // resident set, from the child's rusage
};

// One run of argv with standard output to `out`, which is removed first, as
// is `result`, so that every run writes a new file.
Timing run(const std::vector<std::string>& args,
           const fs::path& out,
           const fs::path& result,
           const std::string& threads = "")
{
    fs::remove(out);
    fs::remove(result);
    std::fflush(stdout);
    sync();
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        if (!threads.empty())
            setenv("PLOVEX_THREADS", threads.c_str(), 1);
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        if (!std::freopen(out.c_str(), "wb", stdout))
            _exit(126);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed with status %d\n", args[0].c_str(), status);
        std::exit(1);
    }
    return {took.count(), static_cast<double>(usage.ru_maxrss) / 1024.0};
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char* argv[])
{
    std::string plovex = "build/plovex";
    std::string ics, floor;
    fs::path dir = "build/bench-data";
    int runs = 5;
    std::vector<std::uint64_t> sizes;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--plovex") && i + 1 < argc)
            plovex = argv[++i];
        else if (!std::strcmp(argv[i], "--ics") && i + 1 < argc)
            ics = fs::absolute(argv[++i]).string();
        else if (!std::strcmp(argv[i], "--floor") && i + 1 < argc)
            floor = fs::absolute(argv[++i]).string();
        else if (!std::strcmp(argv[i], "--dir") && i + 1 < argc)
            dir = argv[++i];
        else if (!std::strcmp(argv[i], "--runs") && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else
            sizes.push_back(std::strtoull(argv[i], nullptr, 10));
    }
    if (sizes.empty())
        sizes = {10'000, 100'000, 1'000'000, 10'000'000};
    plovex = fs::absolute(plovex).string();
    fs::create_directories(dir);

    std::printf("%10s %9s %9s %7s %9s %8s %8s %8s %7s %7s\n", "lines", "input MB", "plovex s", "MB/s", "peak MB",
                "peak/in", "cat s", "tac s", "vs cat", "vs tac");
    std::vector<std::string> ics_rows, thread_rows, ics_floor_rows;
    const std::string all = std::to_string(std::max(1u, std::thread::hardware_concurrency()));
    for (std::uint64_t lines : sizes) {
        const fs::path in = dir / ("export-" + std::to_string(lines) + ".ozw");
        const fs::path csv = dir / "out.csv", copy = dir / "copy.ozw", calendar = dir / "out.ics";
        std::FILE* f = std::fopen(in.c_str(), "wb");
        if (f == nullptr) {
            std::perror(in.c_str());
            return 1;
        }
        generate_export(f, lines, 1996);
        std::fclose(f);
        const double mb = static_cast<double>(fs::file_size(in)) / 1e6;

        std::vector<double> conv, cat, tac, vs_cat, vs_tac, ics_s, ics_vs;
        double peak = 0, ics_peak = 0;
        for (int i = 0; i < runs; ++i) {
            const Timing c = run({"cat", in.string()}, copy, copy);
            const Timing t = run({"tac", in.string()}, copy, copy);
            const Timing p = run({plovex, in.string(), csv.string()}, dir / "stdout", csv);
            conv.push_back(p.seconds);
            cat.push_back(c.seconds);
            tac.push_back(t.seconds);
            vs_cat.push_back(p.seconds / c.seconds);
            vs_tac.push_back(p.seconds / t.seconds);
            peak = std::max(peak, p.peak_mb);
            if (!ics.empty()) {
                const Timing q = run({ics, in.string(), calendar.string()}, dir / "stdout", calendar);
                ics_s.push_back(q.seconds);
                ics_vs.push_back(q.seconds / p.seconds);
                ics_peak = std::max(ics_peak, q.peak_mb);
            }
        }
        const double seconds = median(conv);
        std::printf("%10llu %9.1f %9.3f %7.0f %9.1f %8.2f %8.3f %8.3f %7.2f %7.2f\n",
                    static_cast<unsigned long long>(lines), mb, seconds, mb / seconds, peak, peak / mb, median(cat),
                    median(tac), median(vs_cat), median(vs_tac));
        std::fflush(stdout);
        if (!ics.empty()) {
            char row[200];
            std::snprintf(row, sizeof row, "%10llu %9.1f %9.3f %9.1f %8.2f %10.2f %12.2f",
                          static_cast<unsigned long long>(lines), mb, median(ics_s), ics_peak, ics_peak / mb,
                          median(ics_vs), ics_peak / peak);
            ics_rows.push_back(row);
        }
        if (!floor.empty() && lines >= 1'000'000) {
            // Each program against a floor that writes as many bytes as it
            // does, at each count of threads: time over the floor's, and
            // peak memory over the input.
            const auto against_floor = [&](const std::string& program, const fs::path& result,
                                           const std::vector<std::string>& counts) {
                run({program, in.string(), result.string()}, dir / "stdout", result);
                const std::string bytes = std::to_string(fs::file_size(result));
                std::string row;
                char cell[64];
                std::snprintf(cell, sizeof cell, "%10llu %9.1f", static_cast<unsigned long long>(lines), mb);
                row += cell;
                double floor_s = 0, floor_peak = 0;
                for (const std::string& threads : counts) {
                    std::vector<double> ratio, floors;
                    double peak_t = 0;
                    for (int i = 0; i < runs; ++i) {
                        const auto floor_run = [&] {
                            return run({floor, in.string(), result.string(), bytes}, dir / "stdout", result);
                        };
                        const auto program_run = [&] {
                            return run({program, in.string(), result.string()}, dir / "stdout", result, threads);
                        };
                        const Timing a1 = floor_run(), b1 = program_run(), b2 = program_run(), a2 = floor_run();
                        ratio.push_back((b1.seconds + b2.seconds) / (a1.seconds + a2.seconds));
                        floors.push_back((a1.seconds + a2.seconds) / 2);
                        peak_t = std::max({peak_t, b1.peak_mb, b2.peak_mb});
                        floor_peak = std::max({floor_peak, a1.peak_mb, a2.peak_mb});
                    }
                    floor_s = median(floors);
                    std::snprintf(cell, sizeof cell, " %7.2f %6.2f", median(ratio), peak_t / mb);
                    row += cell;
                }
                std::snprintf(cell, sizeof cell, " %8.3f %6.2f", floor_s, floor_peak / mb);
                return row + cell;
            };
            thread_rows.push_back(against_floor(plovex, csv, {"1", "2", "4", all}));
            if (!ics.empty())
                ics_floor_rows.push_back(against_floor(ics, calendar, {"1", all}));
        }
        fs::remove(in);
        fs::remove(csv);
        fs::remove(copy);
        fs::remove(calendar);
    }
    if (!ics.empty()) {
        std::printf("\n%10s %9s %9s %9s %8s %10s %12s\n", "lines", "input MB", "ics s", "peak MB", "peak/in",
                    "vs plovex", "peak/plovex");
        for (const std::string& row : ics_rows)
            std::printf("%s\n", row.c_str());
    }
    if (!thread_rows.empty()) {
        // Each threads column: time over the floor's, then peak memory over the input.
        std::printf("\n%10s %9s %7s %6s %7s %6s %7s %6s %7s %6s %8s %6s\n", "lines", "input MB", "T=1", "mem", "T=2",
                    "mem", "T=4", "mem", ("T=" + all).c_str(), "mem", "floor s", "mem");
        for (const std::string& row : thread_rows)
            std::printf("%s\n", row.c_str());
    }
    if (!ics_floor_rows.empty()) {
        // plovex-ics against a floor that writes the calendar's size.
        std::printf("\n%10s %9s %7s %6s %7s %6s %8s %6s\n", "lines", "input MB", "ics T=1", "mem",
                    ("ics T=" + all).c_str(), "mem", "floor s", "mem");
        for (const std::string& row : ics_floor_rows)
            std::printf("%s\n", row.c_str());
    }
}
