// The text kernels on WebAssembly's 128-bit vectors, which every browser
// and node the page and the modules run in has.
#include "kernels/kernels.h"

#include <wasm_simd128.h>

namespace {

struct Simd128 {
    static constexpr std::size_t width = 16;
    v128_t v;

    static Simd128 load(const char* p) { return {wasm_v128_load(p)}; }
    void store(char* p) const { wasm_v128_store(p, v); }
    std::uint32_t eq(char c) const { return wasm_i8x16_bitmask(wasm_i8x16_eq(v, wasm_i8x16_splat(c))); }
    std::uint32_t high() const { return wasm_i8x16_bitmask(v); }
    std::uint32_t at_most(unsigned char c) const { return wasm_i8x16_bitmask(wasm_u8x16_le(v, wasm_u8x16_splat(c))); }
    std::uint32_t special() const
    {
        // Below 0x20 as signed bytes: the control bytes and every byte of
        // 0x80 or more.
        const v128_t odd =
            wasm_v128_or(wasm_i8x16_lt(v, wasm_i8x16_splat(0x20)), wasm_i8x16_eq(v, wasm_i8x16_splat(0x7F)));
        const v128_t marks = wasm_v128_or(
            wasm_i8x16_eq(v, wasm_i8x16_splat('\\')),
            wasm_v128_or(wasm_i8x16_eq(v, wasm_i8x16_splat(';')), wasm_i8x16_eq(v, wasm_i8x16_splat(','))));
        return wasm_i8x16_bitmask(wasm_v128_or(odd, marks));
    }
};

#include "kernels/vector.h"

}  // namespace

extern const VectorKernels simd128_kernels{"simd128",
                                           scan_text_with<Simd128>,
                                           find_escape_or_blank_with<Simd128>,
                                           copy_escaped_with<Simd128>,
                                           put_columns_with<Simd128>,
                                           text_special_mask_with<Simd128>};
