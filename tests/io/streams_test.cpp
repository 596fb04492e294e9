#include "support/support.h"

#include "io/messages.h"
#include "io/streams.h"

#include <cstdio>

namespace {

// Everything a file gives when read as input.
std::string input_of(const std::string& bytes)
{
    InStream* in = attach_input(temp_file(bytes), "in.ozw");
    std::string all;
    char buf[100];
    for (std::size_t n; (n = read_input(in, buf, sizeof buf)) > 0;)
        all.append(buf, n);
    close_input(in);
    return all;
}

// Every line that a file yields when read 1021 characters at a time.
std::vector<std::string> lines_of(const std::string& bytes)
{
    const std::string all = input_of(bytes);
    std::vector<std::string> lines;
    char buf[1024];
    const char* p = all.data();
    while (read_line(p, all.data() + all.size(), buf, 1022))
        lines.emplace_back(buf);
    return lines;
}

TEST(ReadInput, EndsForGoodAtA0x1A)
{
    EXPECT_EQ(input_of(""), "");
    EXPECT_EQ(input_of("a\r\nb"), "a\r\nb");
    EXPECT_EQ(input_of("a\nb\x1A"
                       "c\nd\n"),
              "a\nb");
    EXPECT_EQ(input_of("\x1A"
                       "a\n"),
              "");
    EXPECT_EQ(input_of(std::string(250, 'x') + "\x1A" + "y"), std::string(250, 'x'));
}

TEST(ReadLine, FollowsDosTextMode)
{
    using L = std::vector<std::string>;
    EXPECT_EQ(lines_of(""), L{});
    EXPECT_EQ(lines_of("a\nb\n"), (L{"a\n", "b\n"}));
    EXPECT_EQ(lines_of("a\r\nb"), (L{"a\n", "b"}));
    EXPECT_EQ(lines_of("a\rb\r\r\n"), L{"ab\n"});
    EXPECT_EQ(lines_of("a\nb\x1A"
                       "c\nd\n"),
              (L{"a\n", "b"}));
    EXPECT_EQ(lines_of("\n\n"), (L{"\n", "\n"}));
    EXPECT_EQ(lines_of("\r\r"), L{});
}

TEST(ReadLine, KeepsNulBytesInTheLine)
{
    const std::string all("ab\0cd\nx", 7);
    const char* p = all.data();
    char buf[1024];
    ASSERT_TRUE(read_line(p, all.data() + all.size(), buf, 1022));
    EXPECT_EQ(std::string(buf, 6), std::string("ab\0cd\n", 6));
    ASSERT_TRUE(read_line(p, all.data() + all.size(), buf, 1022));
    EXPECT_STREQ(buf, "x");
    EXPECT_FALSE(read_line(p, all.data() + all.size(), buf, 1022));
}

TEST(ReadLine, CutsLongLinesAt1021CharactersNotCountingCrs)
{
    const std::string a(1021, 'a');
    const std::string b(70000, 'b');
    EXPECT_EQ(lines_of(a + "\n"), (std::vector<std::string>{a, "\n"}));
    EXPECT_EQ(lines_of("\r" + a + "\r\n"), (std::vector<std::string>{a, "\n"}));
    std::vector<std::string> pieces = lines_of(b + "\r\n" + "c");
    ASSERT_EQ(pieces.size(), 70000 / 1021 + 2);
    EXPECT_EQ(pieces[0], std::string(1021, 'b'));
    EXPECT_EQ(pieces[pieces.size() - 2], std::string(70000 % 1021, 'b') + "\n");
    EXPECT_EQ(pieces.back(), "c");
}

TEST(WriteBytes, ArriveWholeAcrossEveryBufferEnd)
{
    std::string expected;
    const std::string written = output_of([&] {
        for (std::size_t n = 0; n < 3000; n += 7) {
            const std::string piece(n, static_cast<char>('a' + n % 26));
            write_bytes(fout, piece);
            expected += piece;
        }
        close_output(fout);
    });
    EXPECT_EQ(written.size(), expected.size());
    EXPECT_TRUE(written == expected);
}

TEST(WriteError, WritesEachLineBreakAsCrLf)
{
    Fault f = catch_fault([] { write_error({"one\n", "two", "\n\n"}); });
    EXPECT_FALSE(f.ended);
    EXPECT_EQ(f.message, "one\r\ntwo\r\n\r\n");
}

}  // namespace
