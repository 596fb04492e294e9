// Every set of text kernels this processor can run, held to the rules they
// stand for, written out one byte at a time.
#include "kernels/kernels.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

// The cast keeps bytes from 0x80 up out of the range: as a signed char they would be negative and
// compare below '\r'.
bool stops(char c)
{
    return static_cast<unsigned char>(c) <= '\r' && c != '\t';
}

// Needs a NUL, line break or open quote to end on. A quote is passed over if the one byte before
// it is a backslash, however many backslashes precede that: a\"b" ends at 4, closed but not plain.
TextScan plain_scan(const std::string& s)
{
    TextScan scan{0, false, true, std::string::npos, std::string::npos};
    std::size_t i = 0;
    for (;; ++i) {
        const char c = s[i];
        if (stops(c) || (c == '"' && (i == 0 || s[i - 1] != '\\')))
            break;
        // Only a space after a blank spoils plainness; a tab after a space does not.
        if (c == '\\' || (c == ' ' && i > 0 && is_blank(s[i - 1])))
            scan.plain = false;
        if (c == '\t' && scan.tab == std::string::npos)
            scan.tab = i;
        if (c == '@' && scan.at == std::string::npos)
            scan.at = i;
    }
    scan.end = i;
    scan.closed = s[i] == '"';
    // A tab or @ that was not found is reported at the end of the text, not as npos.
    scan.tab = std::min(scan.tab, i);
    scan.at = std::min(scan.at, i);
    return scan;
}

// blank_before stands in for the byte before s[0]: for " a" the result is 0 when it is true and 2,
// the length, when it is false.
std::size_t plain_escape_or_blank(const std::string& s, std::size_t len, bool blank_before)
{
    for (std::size_t i = 0; i < len; ++i) {
        const bool before = i == 0 ? blank_before : is_blank(s[i - 1]);
        if (s[i] == '\\' || (s[i] == ' ' && before))
            return i;
    }
    return len;
}

// max limits the bytes read, not those written: "a\nb" with max 2 sets copied to 2 but gives three
// characters, since the line break becomes a backslash and an n.
std::string plain_escaped(const std::string& s, std::size_t max, std::size_t& copied)
{
    std::string out;
    for (copied = 0; copied < max && s[copied] != '\0'; ++copied) {
        const char c = s[copied];
        if (c == '\r' || c == '\n' || c == '"')
            out += '\\', out += c == '\r' ? 'r' : c == '\n' ? 'n' : '"';
        else
            out += c;
    }
    return out;
}

// Texts over the bytes that matter to the kernels, some longer than any
// vector; each followed by 64 bytes that a kernel may read.
std::string random_text(std::uint32_t& seed)
{
    // The size less one leaves out the literal's own NUL, so a NUL can only come at the end of a
    // text.
    static constexpr char alphabet[] = "ab @\t\\\"\r\n\x01\x7f\xff  aa;,\x80";
    seed = seed * 1664525u + 1013904223u;
    std::string s;
    // Takes the high bits, as the low bits of such a generator repeat after short periods.
    for (std::size_t n = (seed >> 24) % 100; n > 0; --n) {
        seed = seed * 1664525u + 1013904223u;
        s += alphabet[(seed >> 24) % (sizeof alphabet - 1)];
    }
    seed = seed * 1664525u + 1013904223u;
    s += (seed >> 31) ? '"' : '\0';
    return s + std::string(64, '\0');
}

class Kernels : public testing::TestWithParam<const VectorKernels*> {};

TEST_P(Kernels, AgreeWithTheRulesByteByByte)
{
    const VectorKernels& k = *GetParam();
    std::uint32_t seed = 1996;
    for (int i = 0; i < 100000; ++i) {
        const std::string s = random_text(seed);
        const TextScan a = k.scan_text(s.data()), e = plain_scan(s);
        ASSERT_EQ(a.end, e.end) << testing::PrintToString(s);
        ASSERT_EQ(a.closed, e.closed) << testing::PrintToString(s);
        ASSERT_EQ(a.plain, e.plain) << testing::PrintToString(s);
        ASSERT_EQ(a.tab, e.tab) << testing::PrintToString(s);
        ASSERT_EQ(a.at, e.at) << testing::PrintToString(s);

        // Stays within the scanned text; the seed left by random_text also picks the lengths here
        // and below.
        const std::size_t len = std::min<std::size_t>(e.end, seed % 80);
        for (bool before : {false, true})
            ASSERT_EQ(k.find_escape_or_blank(s.data(), len, before), plain_escape_or_blank(s, len, before))
                << testing::PrintToString(s);

        const std::size_t max = seed % 3 == 0 ? ~std::size_t{0} : seed % 70;
        std::size_t copied = 0;
        const std::string expected = plain_escaped(s, max, copied);
        // At most 100 bytes come before the NUL, so escaping gives 200 at most and the rest is
        // spare.
        char out[400];
        const Escaped r = k.copy_escaped(out, s.data(), max);
        ASSERT_EQ(std::string(out, r.out), expected) << testing::PrintToString(s) << " max " << max;
        ASSERT_EQ(r.src, s.data() + copied);
        // Reaching the NUL counts as done even when max runs out at the same byte.
        ASSERT_EQ(r.done, s[copied] == '\0');

        // The bytes a TEXT value cannot take as they are.
        std::uint64_t special = 0;
        // Bit i stands for byte i. The text has at least 65 bytes, so the window is always filled,
        // and the NULs after a short text are special too.
        for (std::size_t i = 0; i < 64; ++i) {
            const auto c = static_cast<unsigned char>(s[i]);
            if (c >= 0x80 || c < 0x20 || c == 0x7F || c == '\\' || c == ';' || c == ',')
                special |= std::uint64_t{1} << i;
        }
        ASSERT_EQ(k.text_special_mask(s.data()), special) << testing::PrintToString(s);

        // Both columns at once, for a short note with nothing to escape.
        const std::size_t note_len = s.find('\0');
        // With none of these bytes present the search gives npos, which also passes. Backslashes
        // do not matter here.
        const bool plain = note_len < 64 && s.find_first_of("\r\n\"") >= note_len;
        const std::size_t desc_len = std::min<std::size_t>(note_len, seed % 52);
        char columns[200];
        const char* const end = k.put_columns(columns, s.data(), desc_len);
        if (!plain) {
            ASSERT_EQ(end, nullptr) << testing::PrintToString(s);
        } else {
            ASSERT_NE(end, nullptr) << testing::PrintToString(s);
            // For the note ab and a desc_len of 1 this is a","ab. The cast gives both ends of the
            // range the same pointer type, as the string constructor requires.
            ASSERT_EQ(std::string(static_cast<const char*>(columns), end),
                      s.substr(0, desc_len) + "\",\"" + s.substr(0, note_len));
        }
    }
}

// The set's name becomes part of the test's name, so names must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(EverySet,
                         Kernels,
                         testing::ValuesIn(vector_kernel_sets()),
                         [](const testing::TestParamInfo<const VectorKernels*>& info) {
                             return std::string(info.param->name);
                         });

}  // namespace
