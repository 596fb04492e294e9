// Times plovex against cat and tac on generated exports of growing size
// and prints a table: input size, wall time, throughput, peak memory, and
// the ratio to cat copying the same file and to tac reversing its lines.
// Each run of plovex is paired with a run of cat and of tac just before
// it; the table shows medians over the pairs, so that a machine whose speed
// drifts during the runs moves both sides of a ratio alike.
//
// With --ics, plovex-ics runs in each round too, and its own table gives its
// time and peak memory beside plovex's, and the time of its --check of the
// same export beside its conversion's, of a conversion with its times in
// a zone (--zone Europe/Berlin) and of one in files of at most 1,000,000
// bytes (--max-size, as Google Calendar takes them).
//
// With --floor, a third table holds plovex at 1, 2 and 4 threads and at
// every processor's (PLOVEX_THREADS), for the exports of a million lines
// and more, against the floor program: one that only reads the export and
// writes as many bytes as the CSV. Each variant is paired with the floor in
// A B B A order, each run after a sync, since the write-back of the last
// run's output slows whichever runs next. "beside" is one thread writing
// a new output beside one that is already there, which it then replaces.
// The last columns pair every processor's run with the parallel floor: the
// floor writing its output side by side from the count of threads, of 1 to
// every processor's, that it is fastest at. With --ics too, a fourth table
// holds plovex-ics the same way against a floor that writes as many bytes
// as the calendar. Each further --dir (a tmpfs, say) gives both tables
// again with the outputs there.
//
// With --old PATH (and --old-ics PATH), a last table pairs one thread of
// each program with another build of it, A B B A, into a new output, into
// one already there and into one of two names (hard links), then both at
// every processor's threads, and gives the spread of the old build paired
// with itself.
//
//   plovex_bench [--plovex PATH] [--ics PATH] [--floor PATH] [--old PATH] [--old-ics PATH]
//                [--dir DIR ...] [--runs R] [LINES ...]
#include "generate.h"

#include <linux/magic.h>
#include <sys/resource.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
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
// is `result` unless `keep` (an output that is already there), so that
// every run writes a new file.
Timing run(const std::vector<std::string>& args,
           const fs::path& out,
           const fs::path& result,
           const std::string& threads = "",
           bool keep = false)
{
    fs::remove(out);
    if (!keep)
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
        // What a run says on standard error goes there too.
        if (!std::freopen(out.c_str(), "wb", stdout) || dup2(fileno(stdout), 2) < 0)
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

// "tmpfs" or "disk", for the tables.
const char* kind_of(const fs::path& dir)
{
    struct statfs fs {};
    return statfs(dir.c_str(), &fs) == 0 && fs.f_type == TMPFS_MAGIC ? "tmpfs" : "disk";
}

// A and B paired A B B A, `runs` times: the median of B's time over A's,
// A's median time, and the peak memory of each.
struct Pairing {
    double ratio, a_seconds, a_peak, b_peak;
};

Pairing pair_runs(int runs, const std::function<Timing()>& a, const std::function<Timing()>& b)
{
    std::vector<double> ratios, a_times;
    Pairing p{0, 0, 0, 0};
    for (int i = 0; i < runs; ++i) {
        const Timing a1 = a(), b1 = b(), b2 = b(), a2 = a();
        ratios.push_back((b1.seconds + b2.seconds) / (a1.seconds + a2.seconds));
        a_times.push_back((a1.seconds + a2.seconds) / 2);
        p.a_peak = std::max({p.a_peak, a1.peak_mb, a2.peak_mb});
        p.b_peak = std::max({p.b_peak, b1.peak_mb, b2.peak_mb});
    }
    p.ratio = median(ratios);
    p.a_seconds = median(a_times);
    return p;
}

// The count of threads, of 1, 2, 4, 8 and every processor's, that `floor`
// writes its output fastest at (the median of three runs each).
std::string fastest_floor_threads(const std::function<Timing(const std::string&)>& floor, unsigned processors)
{
    std::vector<unsigned> counts;
    for (unsigned n = 1; n < processors; n *= 2)
        counts.push_back(n);
    counts.push_back(processors);
    std::string best = "1";
    double best_s = 0;
    for (const unsigned n : counts) {
        const std::string threads = std::to_string(n);
        std::vector<double> times;
        for (int i = 0; i < 3; ++i)
            times.push_back(floor(threads).seconds);
        const double s = median(times);
        if (best_s == 0 || s < best_s) {
            best_s = s;
            best = threads;
        }
    }
    return best;
}

}  // namespace

int main(int argc, char* argv[])
{
    std::string plovex = "build/plovex";
    std::string ics, floor, old, old_ics;
    std::vector<fs::path> dirs;
    int runs = 5;
    std::vector<std::uint64_t> sizes;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--plovex") && i + 1 < argc)
            plovex = argv[++i];
        else if (!std::strcmp(argv[i], "--ics") && i + 1 < argc)
            ics = fs::absolute(argv[++i]).string();
        else if (!std::strcmp(argv[i], "--floor") && i + 1 < argc)
            floor = fs::absolute(argv[++i]).string();
        else if (!std::strcmp(argv[i], "--old") && i + 1 < argc)
            old = fs::absolute(argv[++i]).string();
        else if (!std::strcmp(argv[i], "--old-ics") && i + 1 < argc)
            old_ics = fs::absolute(argv[++i]).string();
        else if (!std::strcmp(argv[i], "--dir") && i + 1 < argc)
            dirs.emplace_back(argv[++i]);
        else if (!std::strcmp(argv[i], "--runs") && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else
            sizes.push_back(std::strtoull(argv[i], nullptr, 10));
    }
    if (sizes.empty())
        sizes = {10'000, 100'000, 1'000'000, 10'000'000};
    if (dirs.empty())
        dirs.emplace_back("build/bench-data");
    plovex = fs::absolute(plovex).string();
    for (const fs::path& d : dirs)
        fs::create_directories(d);
    const fs::path dir = dirs.front();

    std::printf("%10s %9s %9s %7s %9s %8s %8s %8s %7s %7s\n", "lines", "input MB", "plovex s", "MB/s", "peak MB",
                "peak/in", "cat s", "tac s", "vs cat", "vs tac");
    std::vector<std::string> ics_rows, thread_rows, ics_floor_rows, old_rows;
    const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
    const std::string all = std::to_string(processors);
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

        std::vector<double> conv, cat, tac, vs_cat, vs_tac, ics_s, ics_vs, check_s, check_vs, zone_vs, files_vs;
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
                // The check of the same export, which writes nothing.
                const Timing k = run({ics, "--check", in.string()}, dir / "stdout", calendar);
                check_s.push_back(k.seconds);
                check_vs.push_back(k.seconds / q.seconds);
                const Timing z =
                    run({ics, "--zone", "Europe/Berlin", in.string(), calendar.string()}, dir / "stdout", calendar);
                zone_vs.push_back(z.seconds / q.seconds);
                const Timing g =
                    run({ics, "--max-size", "1000000", in.string(), calendar.string()}, dir / "stdout", calendar);
                files_vs.push_back(g.seconds / q.seconds);
                for (const auto& entry : fs::directory_iterator(dir))
                    if (entry.path().filename().string().starts_with("out-"))
                        fs::remove(entry.path());
            }
        }
        const double seconds = median(conv);
        std::printf("%10llu %9.1f %9.3f %7.0f %9.1f %8.2f %8.3f %8.3f %7.2f %7.2f\n",
                    static_cast<unsigned long long>(lines), mb, seconds, mb / seconds, peak, peak / mb, median(cat),
                    median(tac), median(vs_cat), median(vs_tac));
        std::fflush(stdout);
        if (!ics.empty()) {
            char row[240];
            std::snprintf(row, sizeof row, "%10llu %9.1f %9.3f %9.1f %8.2f %10.2f %12.2f %9.3f %9.2f %9.2f %9.2f",
                          static_cast<unsigned long long>(lines), mb, median(ics_s), ics_peak, ics_peak / mb,
                          median(ics_vs), ics_peak / peak, median(check_s), median(check_vs), median(zone_vs),
                          median(files_vs));
            ics_rows.push_back(row);
        }
        if (!floor.empty() && lines >= 1'000'000) {
            // Each program against a floor that writes as many bytes as it
            // does, at each count of threads: time over the floor's, and
            // peak memory over the input; then every processor's against
            // the parallel floor.
            const auto against_floor = [&](const std::string& program, const fs::path& result,
                                           const std::vector<std::string>& counts) {
                const fs::path out = result.parent_path() / "stdout";
                run({program, in.string(), result.string()}, out, result);
                const std::string bytes = std::to_string(fs::file_size(result));
                const auto floor_run = [&](const std::string& threads) {
                    return run({floor, in.string(), result.string(), bytes, threads}, out, result);
                };
                const auto program_run = [&](const std::string& threads, bool keep) {
                    return run({program, in.string(), result.string()}, out, result, threads, keep);
                };
                char cell[96];
                std::snprintf(cell, sizeof cell, "%-6s %10llu %9.1f", kind_of(result.parent_path()),
                              static_cast<unsigned long long>(lines), mb);
                std::string row = cell;
                Pairing p{};
                const auto one = [&] { return floor_run("1"); };
                for (const std::string& threads : counts) {
                    p = pair_runs(runs, one, [&] { return program_run(threads, false); });
                    std::snprintf(cell, sizeof cell, " %7.2f %6.2f", p.ratio, p.b_peak / mb);
                    row += cell;
                    if (threads == "1") {
                        p = pair_runs(runs, one, [&] { return program_run("1", true); });
                        std::snprintf(cell, sizeof cell, " %7.2f", p.ratio);
                        row += cell;
                    }
                }
                const double floor_s = p.a_seconds, floor_peak = p.a_peak;
                const std::string best = fastest_floor_threads(floor_run, processors);
                p = pair_runs(
                    runs, [&] { return floor_run(best); }, [&] { return program_run(all, false); });
                std::snprintf(cell, sizeof cell, " %8.3f %6.2f %7.2f %8.3f %3s", floor_s, floor_peak / mb, p.ratio,
                              p.a_seconds, best.c_str());
                return row + cell;
            };
            for (const fs::path& d : dirs) {
                thread_rows.push_back(against_floor(plovex, d / "out.csv", {"1", "2", "4", all}));
                if (!ics.empty())
                    ics_floor_rows.push_back(against_floor(ics, d / "out.ics", {"1", all}));
                fs::remove(d / "out.csv");
                fs::remove(d / "out.ics");
                fs::remove(d / "stdout");
            }
        }
        if (!old.empty()) {
            // One thread of this build over the other's, into a new output
            // and into one already there, and the other over itself.
            std::string row;
            char cell[96];
            std::snprintf(cell, sizeof cell, "%10llu %9.1f", static_cast<unsigned long long>(lines), mb);
            row = cell;
            const auto against_old = [&](const std::string& program, const std::string& before,
                                         const fs::path& result) {
                const auto with = [&](const std::string& p, bool keep, const std::string& threads = "1") {
                    return [&, p, keep, threads] {
                        return run({p, in.string(), result.string()}, dir / "stdout", result, threads, keep);
                    };
                };
                const Pairing fresh = pair_runs(runs, with(before, false), with(program, false));
                const Pairing there = pair_runs(runs, with(before, true), with(program, true));
                // An output of two names, which is written over, not replaced.
                const fs::path link = result.string() + ".link";
                with(before, false)();
                fs::create_hard_link(result, link);
                const Pairing linked = pair_runs(runs, with(before, true), with(program, true));
                fs::remove(link);
                const Pairing every = pair_runs(runs, with(before, false, all), with(program, false, all));
                const Pairing self = pair_runs(runs, with(before, false), with(before, false));
                std::snprintf(cell, sizeof cell, " %8.2f %8.2f %8.2f %8.2f %8.2f %8.3f", fresh.ratio, there.ratio,
                              linked.ratio, every.ratio, self.ratio, fresh.a_seconds);
                row += cell;
                fs::remove(result);
            };
            against_old(plovex, old, csv);
            if (!ics.empty() && !old_ics.empty())
                against_old(ics, old_ics, calendar);
            old_rows.push_back(row);
        }
        fs::remove(in);
        fs::remove(csv);
        fs::remove(copy);
        fs::remove(calendar);
    }
    for (const fs::path& d : dirs) {
        std::error_code kept;  // a folder that holds more stays
        if (d != dir)
            fs::remove(d, kept);
    }
    if (!ics.empty()) {
        std::printf("\n%10s %9s %9s %9s %8s %10s %12s %9s %9s %9s %9s\n", "lines", "input MB", "ics s", "peak MB",
                    "peak/in", "vs plovex", "peak/plovex", "check s", "vs ics", "zone/ics", "files/ics");
        for (const std::string& row : ics_rows)
            std::printf("%s\n", row.c_str());
    }
    if (!thread_rows.empty()) {
        // Each threads column: time over the floor's, then peak memory over
        // the input; "beside" writes beside an output already there; "vs par"
        // is every processor's time over the parallel floor's, which is
        // fastest at "at" threads.
        std::printf("\n%-6s %10s %9s %7s %6s %7s %7s %6s %7s %6s %7s %6s %8s %6s %7s %8s %3s\n", "dir", "lines",
                    "input MB", "T=1", "mem", "beside", "T=2", "mem", "T=4", "mem", ("T=" + all).c_str(), "mem",
                    "floor s", "mem", "vs par", "par s", "at");
        for (const std::string& row : thread_rows)
            std::printf("%s\n", row.c_str());
    }
    if (!ics_floor_rows.empty()) {
        // plovex-ics against a floor that writes the calendar's size.
        std::printf("\n%-6s %10s %9s %7s %6s %7s %7s %6s %8s %6s %7s %8s %3s\n", "dir", "lines", "input MB", "ics T=1",
                    "mem", "beside", ("ics T=" + all).c_str(), "mem", "floor s", "mem", "vs par", "par s", "at");
        for (const std::string& row : ics_floor_rows)
            std::printf("%s\n", row.c_str());
    }
    if (!old_rows.empty()) {
        // One thread: this build's time over the other's, into a new output,
        // into one already there, and into one of two names; every
        // processor's, into a new one; the other over itself; its time.
        std::printf("\n%10s %9s %8s %8s %8s %8s %8s %8s", "lines", "input MB", "new/old", "there", "linked",
                    ("T=" + all).c_str(), "old/old", "old s");
        if (!ics.empty() && !old_ics.empty())
            std::printf(" %8s %8s %8s %8s %8s %8s", "ics", "there", "linked", ("T=" + all).c_str(), "old/old", "old s");
        std::printf("\n");
        for (const std::string& row : old_rows)
            std::printf("%s\n", row.c_str());
    }
}
