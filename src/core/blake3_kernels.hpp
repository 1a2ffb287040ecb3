// Internal to the BLAKE3 module: constants and the kernels that hash many
// inputs of whole blocks at once, one translation unit per instruction set.
#pragma once
#include <cstddef>
#include <cstdint>

namespace brevanto::blake3::detail {

inline constexpr std::uint32_t kIv[8] = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                                         0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};

enum Flag : std::uint8_t {
  kChunkStart = 1 << 0,
  kChunkEnd = 1 << 1,
  kParent = 1 << 2,
  kRoot = 1 << 3,
};

// The message word order of each of the seven rounds: round r+1 takes the
// words of round r through the fixed permutation.
inline constexpr std::uint8_t kPermutation[16] = {2, 6,  3,  10, 7, 0,  4,  13,
                                                  1, 11, 12, 5,  9, 14, 15, 8};
struct Schedule {
  std::uint8_t r[7][16];
};
constexpr Schedule make_schedule() {
  Schedule s{};
  for (int i = 0; i < 16; ++i) s.r[0][i] = static_cast<std::uint8_t>(i);
  for (int round = 1; round < 7; ++round) {
    for (int i = 0; i < 16; ++i) s.r[round][i] = s.r[round - 1][kPermutation[i]];
  }
  return s;
}
inline constexpr Schedule kSchedule = make_schedule();

// Compresses one block; `out` gets all 16 words of the extended output.
void compress(const std::uint32_t cv[8], const std::uint8_t block[64], std::uint8_t block_len,
              std::uint64_t counter, std::uint8_t flags, std::uint32_t out[16]);

// Hashes `n` inputs of `blocks` whole blocks each, writing each input's
// 32-byte chaining value to out + 32 * i. Input i has the counter
// `counter + i` when `increment` is set (chunks), else `counter` (parents);
// the first block also takes `flags_start`, the last `flags_end`.
// Kernels read all inputs of one call before writing any output.
using HashManyFn = void (*)(const std::uint8_t* const* inputs, std::size_t n, std::size_t blocks,
                            const std::uint32_t key[8], std::uint64_t counter, bool increment,
                            std::uint8_t flags, std::uint8_t flags_start, std::uint8_t flags_end,
                            std::uint8_t* out);

void hash_many_portable(const std::uint8_t* const* inputs, std::size_t n, std::size_t blocks,
                        const std::uint32_t key[8], std::uint64_t counter, bool increment,
                        std::uint8_t flags, std::uint8_t flags_start, std::uint8_t flags_end,
                        std::uint8_t* out);
void hash_many_sse41(const std::uint8_t* const* inputs, std::size_t n, std::size_t blocks,
                     const std::uint32_t key[8], std::uint64_t counter, bool increment,
                     std::uint8_t flags, std::uint8_t flags_start, std::uint8_t flags_end,
                     std::uint8_t* out);
void hash_many_avx2(const std::uint8_t* const* inputs, std::size_t n, std::size_t blocks,
                    const std::uint32_t key[8], std::uint64_t counter, bool increment,
                    std::uint8_t flags, std::uint8_t flags_start, std::uint8_t flags_end,
                    std::uint8_t* out);
void hash_many_avx512(const std::uint8_t* const* inputs, std::size_t n, std::size_t blocks,
                      const std::uint32_t key[8], std::uint64_t counter, bool increment,
                      std::uint8_t flags, std::uint8_t flags_start, std::uint8_t flags_end,
                      std::uint8_t* out);

inline std::uint32_t load32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
         std::uint32_t(p[3]) << 24;
}
inline void store32(std::uint8_t* p, std::uint32_t v) {
  p[0] = std::uint8_t(v);
  p[1] = std::uint8_t(v >> 8);
  p[2] = std::uint8_t(v >> 16);
  p[3] = std::uint8_t(v >> 24);
}

}  // namespace brevanto::blake3::detail
