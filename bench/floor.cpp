// The floor of a conversion: reads the whole export into memory, as the
// converter does, and writes as many bytes as its output holds, in pieces
// as large as the converter's, doing nothing else. With THREADS above 1,
// that many threads write the output side by side, each its own slice at
// its place: the most a converter could gain from writing on threads.
//   plovex_floor IN OUT BYTES [THREADS]
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t piece = 256 << 10;

// Writes `size` bytes at `at`, a piece at a time; false when it could not.
bool write_slice(int out, std::uint64_t at, std::uint64_t size)
{
    const std::vector<char> bytes(piece, 'x');
    while (size > 0) {
        const std::size_t n = size < piece ? static_cast<std::size_t>(size) : piece;
        if (pwrite(out, bytes.data(), n, static_cast<off_t>(at)) != static_cast<ssize_t>(n))
            return false;
        at += n;
        size -= n;
    }
    return true;
}

}  // namespace

int main(int argc, char* argv[])
{
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: %s IN OUT BYTES [THREADS]\n", argv[0]);
        return 2;
    }
    const int in = open(argv[1], O_RDONLY);
    if (in < 0)
        return 1;
    // One block of the file's size, as the converter takes, untouched
    // until read into.
    struct stat st;
    if (fstat(in, &st) != 0)
        return 1;
    const std::size_t size = static_cast<std::size_t>(st.st_size);
    std::unique_ptr<char[]> all(new char[size + 1]);
    std::size_t got = 0;
    for (;;) {
        const ssize_t n = read(in, all.get() + got, std::min<std::size_t>(size + 1 - got, 1 << 20));
        if (n < 0)
            return 1;
        if (n == 0 || (got += static_cast<std::size_t>(n)) > size)
            break;
    }
    const int out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (out < 0)
        return 1;
    const std::uint64_t bytes = std::strtoull(argv[3], nullptr, 10);
    const std::uint64_t threads = argc == 5 ? std::max(1ull, std::strtoull(argv[4], nullptr, 10)) : 1;
    // Slices of whole pieces, the last one taking the rest.
    const std::uint64_t slice = (bytes / threads + piece - 1) / piece * piece;
    std::vector<std::thread> writers;
    std::vector<char> ok(threads, 1);
    for (std::uint64_t t = 1; t < threads; ++t) {
        const std::uint64_t at = std::min(bytes, t * slice);
        const std::uint64_t n = std::min(bytes - at, slice);
        writers.emplace_back([&ok, out, t, at, n] { ok[t] = write_slice(out, at, n); });
    }
    ok[0] = write_slice(out, 0, std::min(bytes, slice));
    for (std::thread& w : writers)
        w.join();
    const bool written = std::all_of(ok.begin(), ok.end(), [](char c) { return c != 0; });
    return close(out) == 0 && written && got == size ? 0 : 1;
}
