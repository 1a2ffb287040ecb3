// BLAKE3 kernel: four inputs at once in SSE4.1 registers.
#if defined(__x86_64__)
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "core/blake3_kernels.hpp"

// Only the functions marked with this take the wider instruction set, so no
// inline function shared with other files (the headers above) can end up
// built for it.
#define BREVANTO_BLAKE3_KERNEL __attribute__((target("sse4.1")))
#include "core/blake3_simd.hpp"

namespace brevanto::blake3::detail {
namespace {

// Traits for hash_many_simd with one input per 32-bit lane; a state of sixteen words therefore
// takes sixteen registers' worth of values, whatever the lane count.
struct Sse41 {
  using T = __m128i;
  // Ties the batch size to the register width; load_message relies on in[0] to in[3] being set,
  // which the padding in hash_many_simd ensures.
  static constexpr std::size_t kLanes = 4;
  BREVANTO_BLAKE3_KERNEL static T set1(std::uint32_t x) {
    return _mm_set1_epi32(static_cast<int>(x));
  }
  BREVANTO_BLAKE3_KERNEL static T loadu(const std::uint32_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const T*>(p));
  }
  BREVANTO_BLAKE3_KERNEL static void storeu(std::uint32_t* p, T x) {
    _mm_storeu_si128(reinterpret_cast<T*>(p), x);
  }
  BREVANTO_BLAKE3_KERNEL static T add(T a, T b) { return _mm_add_epi32(a, b); }
  BREVANTO_BLAKE3_KERNEL static T xor_(T a, T b) { return _mm_xor_si128(a, b); }
  BREVANTO_BLAKE3_KERNEL static T rot16(T x) {
    return _mm_shuffle_epi8(x, _mm_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13));
  }
  // Taking bytes 1, 2, 3, 0 of each little-endian word rotates it right by 8: 0x11223344 becomes
  // 0x44112233.
  BREVANTO_BLAKE3_KERNEL static T rot8(T x) {
    return _mm_shuffle_epi8(x, _mm_setr_epi8(1, 2, 3, 0, 5, 6, 7, 4, 9, 10, 11, 8, 13, 14, 15, 12));
  }
  BREVANTO_BLAKE3_KERNEL static T rot12(T x) {
    return _mm_or_si128(_mm_srli_epi32(x, 12), _mm_slli_epi32(x, 20));
  }
  // 7 is not a whole number of bytes, so no byte shuffle can do it; the shifts by 7 and 25 add up
  // to 32.
  BREVANTO_BLAKE3_KERNEL static T rot7(T x) {
    return _mm_or_si128(_mm_srli_epi32(x, 7), _mm_slli_epi32(x, 25));
  }

  // Turns four rows, one per input, into four columns, one per word position, in place. All rows
  // are read into temporaries before r is overwritten.
  BREVANTO_BLAKE3_KERNEL static void transpose(T* r) {
    T t0 = _mm_unpacklo_epi32(r[0], r[1]), t1 = _mm_unpackhi_epi32(r[0], r[1]);
    T t2 = _mm_unpacklo_epi32(r[2], r[3]), t3 = _mm_unpackhi_epi32(r[2], r[3]);
    // t0 holds words 0 and 1 of inputs 0 and 1, t2 those of inputs 2 and 3; their low halves make
    // word 0 of all four inputs, their high halves word 1.
    r[0] = _mm_unpacklo_epi64(t0, t2);
    r[1] = _mm_unpackhi_epi64(t0, t2);
    r[2] = _mm_unpacklo_epi64(t1, t3);
    r[3] = _mm_unpackhi_epi64(t1, t3);
  }

  // One register covers only 16 bytes of an input, so a block takes four 4x4 transposes: quarter
  // 2, for example, reads bytes 32-47 and yields m[8..11].
  BREVANTO_BLAKE3_KERNEL static void load_message(const std::uint8_t* const* in, std::size_t offset,
                                                  T* m) {
    for (int quarter = 0; quarter < 4; ++quarter) {
      for (int i = 0; i < 4; ++i) {
        m[4 * quarter + i] =
            _mm_loadu_si128(reinterpret_cast<const T*>(in[i] + offset + 16 * quarter));
      }
      transpose(m + 4 * quarter);
    }
  }
};

}  // namespace

// Call only on a CPU with SSE4.1. Any n works: six inputs run as a batch of four, then one of two
// with two padded lanes.
BREVANTO_BLAKE3_KERNEL void hash_many_sse41(const std::uint8_t* const* inputs, std::size_t n,
                                            std::size_t blocks, const std::uint32_t key[8],
                                            std::uint64_t counter, bool increment,
                                            std::uint8_t flags, std::uint8_t flags_start,
                                            std::uint8_t flags_end, std::uint8_t* out) {
  hash_many_simd<Sse41>(inputs, n, blocks, key, counter, increment, flags, flags_start, flags_end,
                        out);
}

}  // namespace brevanto::blake3::detail
#undef BREVANTO_BLAKE3_KERNEL
#endif
