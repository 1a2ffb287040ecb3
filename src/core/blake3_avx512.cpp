// BLAKE3 kernel: sixteen inputs at once in AVX-512 registers.
#if defined(__x86_64__)
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "core/blake3_kernels.hpp"

// Only the functions marked with this take the wider instruction set, so no
// inline function shared with other files (the headers above) can end up
// built for it.
#define BREVANTO_BLAKE3_KERNEL __attribute__((target("avx512f")))
// GCC 12 warns inside its own AVX-512 intrinsics, whose unused source
// operand is deliberately undefined (GCC bug 105593, fixed in GCC 13; this
// can go with that compiler).
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include "core/blake3_simd.hpp"

namespace brevanto::blake3::detail {
namespace {

struct Avx512 {
  using T = __m512i;
  static constexpr std::size_t kLanes = 16;
  BREVANTO_BLAKE3_KERNEL static T set1(std::uint32_t x) {
    return _mm512_set1_epi32(static_cast<int>(x));
  }
  BREVANTO_BLAKE3_KERNEL static T loadu(const std::uint32_t* p) { return _mm512_loadu_si512(p); }
  BREVANTO_BLAKE3_KERNEL static void storeu(std::uint32_t* p, T x) { _mm512_storeu_si512(p, x); }
  BREVANTO_BLAKE3_KERNEL static T add(T a, T b) { return _mm512_add_epi32(a, b); }
  BREVANTO_BLAKE3_KERNEL static T xor_(T a, T b) { return _mm512_xor_si512(a, b); }
  BREVANTO_BLAKE3_KERNEL static T rot16(T x) { return _mm512_ror_epi32(x, 16); }
  BREVANTO_BLAKE3_KERNEL static T rot12(T x) { return _mm512_ror_epi32(x, 12); }
  BREVANTO_BLAKE3_KERNEL static T rot8(T x) { return _mm512_ror_epi32(x, 8); }
  BREVANTO_BLAKE3_KERNEL static T rot7(T x) { return _mm512_ror_epi32(x, 7); }

  // Rows r[i] (the sixteen words of input i) become columns r[j].
  BREVANTO_BLAKE3_KERNEL static void transpose(T* r) {
    T t[16], u[16];
    for (int k = 0; k < 8; ++k) {
      t[2 * k] = _mm512_unpacklo_epi32(r[2 * k], r[2 * k + 1]);
      t[2 * k + 1] = _mm512_unpackhi_epi32(r[2 * k], r[2 * k + 1]);
    }
    // u[4g + w]: in each 128-bit lane q, word 4q + w of rows 4g..4g+3.
    for (int g = 0; g < 4; ++g) {
      u[4 * g + 0] = _mm512_unpacklo_epi64(t[4 * g], t[4 * g + 2]);
      u[4 * g + 1] = _mm512_unpackhi_epi64(t[4 * g], t[4 * g + 2]);
      u[4 * g + 2] = _mm512_unpacklo_epi64(t[4 * g + 1], t[4 * g + 3]);
      u[4 * g + 3] = _mm512_unpackhi_epi64(t[4 * g + 1], t[4 * g + 3]);
    }
    for (int w = 0; w < 4; ++w) {
      T x0 = _mm512_shuffle_i32x4(u[w], u[4 + w], 0x44);
      T x1 = _mm512_shuffle_i32x4(u[w], u[4 + w], 0xEE);
      T y0 = _mm512_shuffle_i32x4(u[8 + w], u[12 + w], 0x44);
      T y1 = _mm512_shuffle_i32x4(u[8 + w], u[12 + w], 0xEE);
      r[w] = _mm512_shuffle_i32x4(x0, y0, 0x88);
      r[4 + w] = _mm512_shuffle_i32x4(x0, y0, 0xDD);
      r[8 + w] = _mm512_shuffle_i32x4(x1, y1, 0x88);
      r[12 + w] = _mm512_shuffle_i32x4(x1, y1, 0xDD);
    }
  }

  BREVANTO_BLAKE3_KERNEL static void load_message(const std::uint8_t* const* in, std::size_t offset,
                                                  T* m) {
    for (int i = 0; i < 16; ++i) m[i] = _mm512_loadu_si512(in[i] + offset);
    transpose(m);
  }
};

}  // namespace

BREVANTO_BLAKE3_KERNEL void hash_many_avx512(const std::uint8_t* const* inputs, std::size_t n,
                                             std::size_t blocks, const std::uint32_t key[8],
                                             std::uint64_t counter, bool increment,
                                             std::uint8_t flags, std::uint8_t flags_start,
                                             std::uint8_t flags_end, std::uint8_t* out) {
  hash_many_simd<Avx512>(inputs, n, blocks, key, counter, increment, flags, flags_start, flags_end,
                         out);
}

}  // namespace brevanto::blake3::detail
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#undef BREVANTO_BLAKE3_KERNEL
#endif
