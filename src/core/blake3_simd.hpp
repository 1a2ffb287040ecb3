// Internal to the BLAKE3 module: the body of the SIMD kernels, one lane per
// input. Included by each kernel's translation unit after it has chosen its
// instruction set, with a traits type V of its own:
//   T                         the vector of kLanes 32-bit words
//   set1, loadu, add, xor_, rot16, rot12, rot8, rot7, storeu
//   load_message(in, offset, m): m[j] = word j of the block at `offset` of
//                                each input, one input per lane
// and BREVANTO_BLAKE3_KERNEL defined as the target attribute of that
// instruction set, which every function here carries.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/blake3_kernels.hpp"

namespace brevanto::blake3::detail {
namespace {

template <class V>
BREVANTO_BLAKE3_KERNEL inline void g(typename V::T* v, int a, int b, int c, int d, typename V::T mx,
                                     typename V::T my) {
  v[a] = V::add(V::add(v[a], v[b]), mx);
  v[d] = V::rot16(V::xor_(v[d], v[a]));
  v[c] = V::add(v[c], v[d]);
  v[b] = V::rot12(V::xor_(v[b], v[c]));
  v[a] = V::add(V::add(v[a], v[b]), my);
  v[d] = V::rot8(V::xor_(v[d], v[a]));
  v[c] = V::add(v[c], v[d]);
  v[b] = V::rot7(V::xor_(v[b], v[c]));
}

template <class V>
BREVANTO_BLAKE3_KERNEL void hash_many_simd(const std::uint8_t* const* inputs, std::size_t n,
                                           std::size_t blocks, const std::uint32_t key[8],
                                           std::uint64_t counter, bool increment,
                                           std::uint8_t flags, std::uint8_t flags_start,
                                           std::uint8_t flags_end, std::uint8_t* out) {
  using T = typename V::T;
  constexpr std::size_t L = V::kLanes;
  while (n > 0) {
    const std::size_t lanes = n < L ? n : L;
    // Lanes without an input of their own hash the first one again; their
    // results are dropped.
    const std::uint8_t* in[L];
    alignas(64) std::uint32_t lo[L], hi[L];
    for (std::size_t i = 0; i < L; ++i) {
      in[i] = inputs[i < lanes ? i : 0];
      const std::uint64_t c = counter + (increment ? i : 0);
      lo[i] = static_cast<std::uint32_t>(c);
      hi[i] = static_cast<std::uint32_t>(c >> 32);
    }
    const T counter_lo = V::loadu(lo), counter_hi = V::loadu(hi);
    T h[8];
    for (int i = 0; i < 8; ++i) h[i] = V::set1(key[i]);
    for (std::size_t b = 0; b < blocks; ++b) {
      std::uint32_t f = flags;
      if (b == 0) f |= flags_start;
      if (b + 1 == blocks) f |= flags_end;
      T m[16];
      V::load_message(in, b * 64, m);
      T v[16] = {h[0],
                 h[1],
                 h[2],
                 h[3],
                 h[4],
                 h[5],
                 h[6],
                 h[7],
                 V::set1(kIv[0]),
                 V::set1(kIv[1]),
                 V::set1(kIv[2]),
                 V::set1(kIv[3]),
                 counter_lo,
                 counter_hi,
                 V::set1(64),
                 V::set1(f)};
      for (const auto& w : kSchedule.r) {
        g<V>(v, 0, 4, 8, 12, m[w[0]], m[w[1]]);
        g<V>(v, 1, 5, 9, 13, m[w[2]], m[w[3]]);
        g<V>(v, 2, 6, 10, 14, m[w[4]], m[w[5]]);
        g<V>(v, 3, 7, 11, 15, m[w[6]], m[w[7]]);
        g<V>(v, 0, 5, 10, 15, m[w[8]], m[w[9]]);
        g<V>(v, 1, 6, 11, 12, m[w[10]], m[w[11]]);
        g<V>(v, 2, 7, 8, 13, m[w[12]], m[w[13]]);
        g<V>(v, 3, 4, 9, 14, m[w[14]], m[w[15]]);
      }
      for (int i = 0; i < 8; ++i) h[i] = V::xor_(v[i], v[i + 8]);
    }
    alignas(64) std::uint32_t words[8][L];
    for (int i = 0; i < 8; ++i) V::storeu(words[i], h[i]);
    for (std::size_t lane = 0; lane < lanes; ++lane) {
      for (int i = 0; i < 8; ++i) store32(out + 32 * lane + 4 * i, words[i][lane]);
    }
    inputs += lanes;
    out += 32 * lanes;
    n -= lanes;
    if (increment) counter += lanes;
  }
}

}  // namespace
}  // namespace brevanto::blake3::detail
