// The floor of a conversion: reads the whole export into memory, as the
// converter does, and writes as many bytes as its output holds, in pieces
// as large as the converter's, doing nothing else.
//   plovex_floor IN OUT BYTES
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

int main(int argc, char* argv[])
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s IN OUT BYTES\n", argv[0]);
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
    std::vector<char> bytes(256 << 10, 'x');
    for (unsigned long long left = std::strtoull(argv[3], nullptr, 10); left > 0;) {
        const std::size_t n = left < bytes.size() ? static_cast<std::size_t>(left) : bytes.size();
        if (write(out, bytes.data(), n) != static_cast<ssize_t>(n))
            return 1;
        left -= n;
    }
    return close(out) == 0 && got == size ? 0 : 1;
}
