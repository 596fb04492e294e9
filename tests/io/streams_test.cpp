#include "support/support.h"

#include "io/messages.h"
#include "io/streams.h"

#include <cstdio>

namespace {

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

TEST(WriteBytes, ArriveWholeAcrossEveryBufferEnd)
{
    std::string expected;
    const std::string written = output_of([&] {
        for (std::size_t n = 0; n < 3000; n += 7) {
            const std::string bytes(n, static_cast<char>('a' + n % 26));
            write_bytes(fout, bytes);
            expected += bytes;
        }
        EXPECT_EQ(close_output(fout).message, "");
    });
    EXPECT_EQ(written.size(), expected.size());
    EXPECT_TRUE(written == expected);
}

TEST(WriteError, WritesEachLineBreakAsCrLf)
{
    EXPECT_EQ(stderr_of([] { write_error({"one\n", "two", "\n\n"}); }), "one\r\ntwo\r\n\r\n");
}

}  // namespace
