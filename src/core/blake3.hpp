// BLAKE3 (hash mode, 256-bit output), our own implementation: the portable
// compression function, the chunk state, and the tree of chaining values
// kept on a stack. Whole runs of chunks go through a SIMD kernel (AVX-512
// hashing 16 chunks at once, AVX2 8, SSE4.1 4) chosen at run time from what
// the CPU offers, with the portable kernel as the fallback.
//
// The hasher is streaming: downloads are hashed piece by piece while they
// arrive, and the digest does not depend on how the input was split.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brevanto::blake3 {

inline constexpr std::size_t kOutLen = 32;
inline constexpr std::size_t kBlockLen = 64;
inline constexpr std::size_t kChunkLen = 1024;

using Digest = std::array<std::uint8_t, kOutLen>;

enum class Backend { Portable, Sse41, Avx2, Avx512 };

// Whether this CPU (and build) can run a backend; Portable always can.
bool supported(Backend backend);
// The fastest supported backend.
Backend best();
// Every supported backend, portable first.
std::vector<Backend> supported_backends();
std::string_view name(Backend backend);

class Hasher {
 public:
  explicit Hasher(Backend backend = best());

  void update(const void* data, std::size_t size);
  void update(std::string_view bytes) { update(bytes.data(), bytes.size()); }
  void update(std::span<const std::uint8_t> bytes) { update(bytes.data(), bytes.size()); }

  // The digest of everything given so far; the hasher may take more input.
  Digest finalize() const;
  std::string finalize_hex() const;

 private:
  struct ChunkState {
    std::uint32_t cv[8];
    std::uint64_t counter = 0;
    std::uint8_t block[kBlockLen] = {};
    std::uint8_t block_len = 0;
    std::uint8_t blocks_compressed = 0;
    std::size_t len() const { return kBlockLen * blocks_compressed + block_len; }
  };

  void reset_chunk(std::uint64_t counter);
  void chunk_update(const std::uint8_t* data, std::size_t size);
  void push_subtree(const std::uint8_t cv[32], std::uint64_t chunks);
  std::size_t hash_whole_chunks(const std::uint8_t* data, std::size_t size);

  Backend backend_;
  ChunkState chunk_;
  // One entry per completed subtree of distinct size: 54 covers 2^64 bytes.
  std::uint8_t stack_[54][32];
  std::size_t stack_len_ = 0;
};

// The digest of bytes in memory.
Digest hash(std::string_view bytes, Backend backend = best());
std::string to_hex(const Digest& digest);

}  // namespace brevanto::blake3
