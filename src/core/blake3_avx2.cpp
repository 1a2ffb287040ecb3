// BLAKE3 kernel: eight inputs at once in AVX2 registers.
#if defined(__x86_64__)
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "core/blake3_kernels.hpp"

// Only the functions marked with this take the wider instruction set, so no
// inline function shared with other files (the headers above) can end up
// built for it.
#define BREVANTO_BLAKE3_KERNEL __attribute__((target("avx2")))
#include "core/blake3_simd.hpp"

namespace brevanto::blake3::detail {
namespace {

// Traits for hash_many_simd: each register holds the same word of eight separate inputs, so
// arithmetic stays within a lane and only transpose moves words between lanes.
struct Avx2 {
  using T = __m256i;
  // Must equal the number of 32-bit words in T: hash_many_simd sizes its counter arrays and output
  // rows by it, and pads short batches so that load_message can read in[0] to in[7].
  static constexpr std::size_t kLanes = 8;
  BREVANTO_BLAKE3_KERNEL static T set1(std::uint32_t x) {
    return _mm256_set1_epi32(static_cast<int>(x));
  }
  BREVANTO_BLAKE3_KERNEL static T loadu(const std::uint32_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const T*>(p));
  }
  BREVANTO_BLAKE3_KERNEL static void storeu(std::uint32_t* p, T x) {
    _mm256_storeu_si256(reinterpret_cast<T*>(p), x);
  }
  BREVANTO_BLAKE3_KERNEL static T add(T a, T b) { return _mm256_add_epi32(a, b); }
  BREVANTO_BLAKE3_KERNEL static T xor_(T a, T b) { return _mm256_xor_si256(a, b); }
  // Right rotation by whole bytes is one shuffle. Words are little-endian, so taking bytes 2, 3,
  // 0, 1 turns 0x11223344 into 0x33441122. The pattern appears twice because the shuffle works on
  // each 128-bit half separately.
  BREVANTO_BLAKE3_KERNEL static T rot16(T x) {
    const T mask = _mm256_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13, 2, 3, 0,
                                    1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13);
    return _mm256_shuffle_epi8(x, mask);
  }
  BREVANTO_BLAKE3_KERNEL static T rot8(T x) {
    const T mask = _mm256_setr_epi8(1, 2, 3, 0, 5, 6, 7, 4, 9, 10, 11, 8, 13, 14, 15, 12, 1, 2, 3,
                                    0, 5, 6, 7, 4, 9, 10, 11, 8, 13, 14, 15, 12);
    return _mm256_shuffle_epi8(x, mask);
  }
  // AVX2 has no 32-bit rotate, so the 12 bits shifted out on the right come back through a left
  // shift by 32 - 12 = 20.
  BREVANTO_BLAKE3_KERNEL static T rot12(T x) {
    return _mm256_or_si256(_mm256_srli_epi32(x, 12), _mm256_slli_epi32(x, 20));
  }
  BREVANTO_BLAKE3_KERNEL static T rot7(T x) {
    return _mm256_or_si256(_mm256_srli_epi32(x, 7), _mm256_slli_epi32(x, 25));
  }

  // Rows r[i] (eight words of input i) become columns r[j] (word j of every
  // input).
  BREVANTO_BLAKE3_KERNEL static void transpose(T* r) {
    // Unpacking interleaves within each 128-bit half: t0 is words 0 and 1 of rows 0 and 1 in its
    // low half, words 4 and 5 in its high half.
    T t0 = _mm256_unpacklo_epi32(r[0], r[1]), t1 = _mm256_unpackhi_epi32(r[0], r[1]);
    T t2 = _mm256_unpacklo_epi32(r[2], r[3]), t3 = _mm256_unpackhi_epi32(r[2], r[3]);
    T t4 = _mm256_unpacklo_epi32(r[4], r[5]), t5 = _mm256_unpackhi_epi32(r[4], r[5]);
    T t6 = _mm256_unpacklo_epi32(r[6], r[7]), t7 = _mm256_unpackhi_epi32(r[6], r[7]);
    // Pairing 64-bit units gathers four rows: u0 has word 0 of rows 0-3 low and word 4 high, u4
    // the same for rows 4-7.
    T u0 = _mm256_unpacklo_epi64(t0, t2), u1 = _mm256_unpackhi_epi64(t0, t2);
    T u2 = _mm256_unpacklo_epi64(t1, t3), u3 = _mm256_unpackhi_epi64(t1, t3);
    T u4 = _mm256_unpacklo_epi64(t4, t6), u5 = _mm256_unpackhi_epi64(t4, t6);
    T u6 = _mm256_unpacklo_epi64(t5, t7), u7 = _mm256_unpackhi_epi64(t5, t7);
    // 0x20 joins the two low halves and 0x31 the two high ones, so u0 and u4 give word 0 of all
    // eight inputs in r[0] and word 4 in r[4].
    r[0] = _mm256_permute2x128_si256(u0, u4, 0x20);
    r[1] = _mm256_permute2x128_si256(u1, u5, 0x20);
    r[2] = _mm256_permute2x128_si256(u2, u6, 0x20);
    r[3] = _mm256_permute2x128_si256(u3, u7, 0x20);
    r[4] = _mm256_permute2x128_si256(u0, u4, 0x31);
    r[5] = _mm256_permute2x128_si256(u1, u5, 0x31);
    r[6] = _mm256_permute2x128_si256(u2, u6, 0x31);
    r[7] = _mm256_permute2x128_si256(u3, u7, 0x31);
  }

  // A 64-byte block fills two registers per input, so each half gets its own 8x8 transpose: bytes
  // 0-31 become m[0..7], bytes 32-63 m[8..15]. The inputs need no alignment.
  BREVANTO_BLAKE3_KERNEL static void load_message(const std::uint8_t* const* in, std::size_t offset,
                                                  T* m) {
    for (int half = 0; half < 2; ++half) {
      for (int i = 0; i < 8; ++i) {
        m[8 * half + i] =
            _mm256_loadu_si256(reinterpret_cast<const T*>(in[i] + offset + 32 * half));
      }
      transpose(m + 8 * half);
    }
  }
};

}  // namespace

// Call only on a CPU with AVX2.
BREVANTO_BLAKE3_KERNEL void hash_many_avx2(const std::uint8_t* const* inputs, std::size_t n,
                                           std::size_t blocks, const std::uint32_t key[8],
                                           std::uint64_t counter, bool increment,
                                           std::uint8_t flags, std::uint8_t flags_start,
                                           std::uint8_t flags_end, std::uint8_t* out) {
  hash_many_simd<Avx2>(inputs, n, blocks, key, counter, increment, flags, flags_start, flags_end,
                       out);
}

}  // namespace brevanto::blake3::detail
#undef BREVANTO_BLAKE3_KERNEL
#endif
