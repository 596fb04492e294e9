// The text kernels: the byte scans that the reader and both writers make
// of every text, written once over a vector type (vector.h) and built for
// each instruction set (words.cpp, sse2.cpp, avx2.cpp, simd128.cpp); the
// set to use is chosen when the program starts (choose_*.cpp). They read
// up to kernel_overread bytes past where they stop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

inline constexpr std::size_t kernel_overread = 64;

// A quoted text, from its first byte to its end: the first double quote
// that no backslash stands before, or the first byte that a line of the
// fast shape cannot hold (CR, LF, NUL, and other control bytes but the tab).
struct TextScan {
    std::size_t end;
    bool closed;      // it ends at a double quote
    bool plain;       // no backslash and no blank after a blank: it reads as it stands
    std::size_t tab;  // the first tab, or end
    std::size_t at;   // the first "@", or end
};
// Copying a text with CR, LF and the double quote escaped by a backslash.
struct Escaped {
    char* out;        // past what was written
    const char* src;  // past what was copied
    bool done;        // src stands on the text's NUL
};
struct VectorKernels {
    const char* name;
    TextScan (*scan_text)(const char* text);
    // The first of the `len` bytes at s that is a backslash, or a space
    // after a blank (`blank_before`: the byte before s is one); len if none.
    std::size_t (*find_escape_or_blank)(const char* s, std::size_t len, bool blank_before);
    // At most `max` bytes of the text, stopping at its NUL; writes up to
    // 64 bytes past what it returns.
    Escaped (*copy_escaped)(char* out, const char* s, std::size_t max);
    // A note of fewer than 64 bytes with nothing to escape, as two columns
    // without their outer quotes: its first `desc_len` bytes, the quotes
    // and comma between, and all of it; the end of what was written, 64
    // bytes on at most. Null, with nothing written, for any other note.
    char* (*put_columns)(char* out, const char* note, std::size_t desc_len);
    // The 64 bytes at s, bit i set where byte i is not printable ASCII, or
    // is a backslash, a semicolon or a comma.
    std::uint64_t (*text_special_mask)(const char* s);
};
// Every set this processor can run, the widest first; the program uses the
// first, and the tests every one.
std::span<const VectorKernels* const> vector_kernel_sets();
extern const VectorKernels* vector_kernels;
inline TextScan scan_text(const char* text)
{
    return vector_kernels->scan_text(text);
}
inline std::size_t find_escape_or_blank(const char* s, std::size_t len, bool blank_before)
{
    return vector_kernels->find_escape_or_blank(s, len, blank_before);
}
inline Escaped copy_escaped(char* out, const char* s, std::size_t max)
{
    return vector_kernels->copy_escaped(out, s, max);
}
inline char* put_columns(char* out, const char* note, std::size_t desc_len)
{
    return vector_kernels->put_columns(out, note, desc_len);
}
inline std::uint64_t text_special_mask(const char* s)
{
    return vector_kernels->text_special_mask(s);
}
