#include "core/blake3.hpp"

#include <algorithm>
#include <cstring>

#include "core/blake3_kernels.hpp"
#include "core/strings.hpp"

namespace brevanto::blake3 {

using namespace detail;

namespace detail {
namespace {

inline std::uint32_t rotr(std::uint32_t x, int n) {
  return (x >> n) | (x << (32 - n));
}

inline void g(std::uint32_t* s, int a, int b, int c, int d, std::uint32_t mx, std::uint32_t my) {
  s[a] = s[a] + s[b] + mx;
  s[d] = rotr(s[d] ^ s[a], 16);
  s[c] = s[c] + s[d];
  s[b] = rotr(s[b] ^ s[c], 12);
  s[a] = s[a] + s[b] + my;
  s[d] = rotr(s[d] ^ s[a], 8);
  s[c] = s[c] + s[d];
  s[b] = rotr(s[b] ^ s[c], 7);
}

}  // namespace

void compress(const std::uint32_t cv[8], const std::uint8_t block[64], std::uint8_t block_len,
              std::uint64_t counter, std::uint8_t flags, std::uint32_t out[16]) {
  std::uint32_t m[16];
  for (int i = 0; i < 16; ++i) m[i] = load32(block + 4 * i);
  std::uint32_t s[16] = {cv[0],
                         cv[1],
                         cv[2],
                         cv[3],
                         cv[4],
                         cv[5],
                         cv[6],
                         cv[7],
                         kIv[0],
                         kIv[1],
                         kIv[2],
                         kIv[3],
                         std::uint32_t(counter),
                         std::uint32_t(counter >> 32),
                         block_len,
                         flags};
  for (const auto& w : kSchedule.r) {
    g(s, 0, 4, 8, 12, m[w[0]], m[w[1]]);
    g(s, 1, 5, 9, 13, m[w[2]], m[w[3]]);
    g(s, 2, 6, 10, 14, m[w[4]], m[w[5]]);
    g(s, 3, 7, 11, 15, m[w[6]], m[w[7]]);
    g(s, 0, 5, 10, 15, m[w[8]], m[w[9]]);
    g(s, 1, 6, 11, 12, m[w[10]], m[w[11]]);
    g(s, 2, 7, 8, 13, m[w[12]], m[w[13]]);
    g(s, 3, 4, 9, 14, m[w[14]], m[w[15]]);
  }
  for (int i = 0; i < 8; ++i) {
    out[i] = s[i] ^ s[i + 8];
    out[i + 8] = s[i + 8] ^ cv[i];
  }
}

void hash_many_portable(const std::uint8_t* const* inputs, std::size_t n, std::size_t blocks,
                        const std::uint32_t key[8], std::uint64_t counter, bool increment,
                        std::uint8_t flags, std::uint8_t flags_start, std::uint8_t flags_end,
                        std::uint8_t* out) {
  // Inputs and outputs of one call may overlap (parents reduced in place),
  // so every chaining value is kept here until all inputs are read.
  std::uint32_t cvs[16][8];
  for (std::size_t i = 0; i < n; ++i) {
    std::uint32_t cv[16];
    std::copy(key, key + 8, cv);
    for (std::size_t b = 0; b < blocks; ++b) {
      std::uint8_t f = flags;
      if (b == 0) f |= flags_start;
      if (b + 1 == blocks) f |= flags_end;
      compress(cv, inputs[i] + b * kBlockLen, kBlockLen, counter + (increment ? i : 0), f, cv);
    }
    std::copy(cv, cv + 8, cvs[i % 16]);
    if (i % 16 == 15 || i + 1 == n) {
      const std::size_t first = i - i % 16;
      for (std::size_t k = first; k <= i; ++k) {
        for (int w = 0; w < 8; ++w) store32(out + 32 * k + 4 * w, cvs[k % 16][w]);
      }
    }
  }
}

}  // namespace detail

namespace {

struct Kernel {
  HashManyFn fn;
  std::size_t lanes;
};

Kernel kernel(Backend b) {
  switch (b) {
#if defined(__x86_64__)
    case Backend::Avx512:
      return {hash_many_avx512, 16};
    case Backend::Avx2:
      return {hash_many_avx2, 8};
    case Backend::Sse41:
      return {hash_many_sse41, 4};
#endif
    default:
      return {hash_many_portable, 1};
  }
}

// Chunks hashed as one subtree at most: 256 KiB, the size of one file read.
constexpr std::size_t kMaxSubtreeChunks = 256;

}  // namespace

bool supported(Backend backend) {
#if defined(__x86_64__)
  __builtin_cpu_init();
  switch (backend) {
    case Backend::Avx512:
      return __builtin_cpu_supports("avx512f");
    case Backend::Avx2:
      return __builtin_cpu_supports("avx2");
    case Backend::Sse41:
      return __builtin_cpu_supports("sse4.1");
    case Backend::Portable:
      return true;
  }
  return false;
#else
  return backend == Backend::Portable;
#endif
}

Backend best() {
  static const Backend b = [] {
    for (Backend c : {Backend::Avx512, Backend::Avx2, Backend::Sse41}) {
      if (supported(c)) return c;
    }
    return Backend::Portable;
  }();
  return b;
}

std::vector<Backend> supported_backends() {
  std::vector<Backend> out;
  for (Backend c : {Backend::Portable, Backend::Sse41, Backend::Avx2, Backend::Avx512}) {
    if (supported(c)) out.push_back(c);
  }
  return out;
}

std::string_view name(Backend backend) {
  switch (backend) {
    case Backend::Avx512:
      return "avx512";
    case Backend::Avx2:
      return "avx2";
    case Backend::Sse41:
      return "sse4.1";
    case Backend::Portable:
      break;
  }
  return "portable";
}

Hasher::Hasher(Backend backend) : backend_(supported(backend) ? backend : Backend::Portable) {
  reset_chunk(0);
}

void Hasher::reset_chunk(std::uint64_t counter) {
  std::copy(kIv, kIv + 8, chunk_.cv);
  chunk_.counter = counter;
  std::memset(chunk_.block, 0, sizeof chunk_.block);
  chunk_.block_len = 0;
  chunk_.blocks_compressed = 0;
}

void Hasher::chunk_update(const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    // A full block is compressed only once more input follows it: the last
    // block of a chunk carries the end flag (and, alone, the root flag).
    if (chunk_.block_len == kBlockLen) {
      std::uint32_t out[16];
      std::uint8_t f = chunk_.blocks_compressed == 0 ? kChunkStart : 0;
      compress(chunk_.cv, chunk_.block, kBlockLen, chunk_.counter, f, out);
      std::copy(out, out + 8, chunk_.cv);
      ++chunk_.blocks_compressed;
      chunk_.block_len = 0;
      std::memset(chunk_.block, 0, sizeof chunk_.block);
    }
    std::size_t take = std::min(kBlockLen - chunk_.block_len, size);
    std::memcpy(chunk_.block + chunk_.block_len, data, take);
    chunk_.block_len = static_cast<std::uint8_t>(chunk_.block_len + take);
    data += take;
    size -= take;
  }
}

// Adds the chaining value of an aligned subtree of `chunks` chunks (a power
// of two) that ends after chunk_.counter. Each trailing zero bit of the new
// chunk count, above the subtree's own size, closes one subtree on the stack.
void Hasher::push_subtree(const std::uint8_t cv[32], std::uint64_t chunks) {
  std::uint8_t merged[32];
  std::memcpy(merged, cv, 32);
  std::uint64_t total = chunk_.counter;
  while (chunks > 1) {
    chunks >>= 1;
    total >>= 1;
  }
  while ((total & 1) == 0) {
    std::uint8_t block[64];
    std::memcpy(block, stack_[--stack_len_], 32);
    std::memcpy(block + 32, merged, 32);
    std::uint32_t out[16];
    compress(kIv, block, kBlockLen, 0, kParent, out);
    for (int w = 0; w < 8; ++w) store32(merged + 4 * w, out[w]);
    total >>= 1;
  }
  std::memcpy(stack_[stack_len_++], merged, 32);
}

// Hashes the longest aligned run of whole chunks at the front of `data`
// that leaves at least one byte after it, as one subtree; gives the bytes
// taken (0 when none may be).
std::size_t Hasher::hash_whole_chunks(const std::uint8_t* data, std::size_t size) {
  if (size <= kChunkLen) return 0;
  std::size_t n = std::min((size - 1) / kChunkLen, kMaxSubtreeChunks);
  std::size_t count = 1;
  while (count * 2 <= n) count *= 2;
  while (chunk_.counter % count != 0) count /= 2;

  const Kernel k = kernel(backend_);
  alignas(64) std::uint8_t cvs[kMaxSubtreeChunks * 32];
  const std::uint8_t* ptrs[kMaxSubtreeChunks];
  for (std::size_t i = 0; i < count; ++i) ptrs[i] = data + i * kChunkLen;
  for (std::size_t i = 0; i < count; i += k.lanes) {
    k.fn(ptrs + i, std::min(k.lanes, count - i), kChunkLen / kBlockLen, kIv, chunk_.counter + i,
         true, 0, kChunkStart, kChunkEnd, cvs + 32 * i);
  }
  // Reduce the chaining values level by level, in place: parent i reads the
  // pair at 64 * i and writes at 32 * i, never ahead of a pair still unread.
  for (std::size_t level = count; level > 1; level /= 2) {
    const std::size_t parents = level / 2;
    for (std::size_t i = 0; i < parents; ++i) ptrs[i] = cvs + 64 * i;
    for (std::size_t i = 0; i < parents; i += k.lanes) {
      k.fn(ptrs + i, std::min(k.lanes, parents - i), 1, kIv, 0, false, kParent, 0, 0, cvs + 32 * i);
    }
  }
  chunk_.counter += count;
  push_subtree(cvs, count);
  reset_chunk(chunk_.counter);
  return count * kChunkLen;
}

void Hasher::update(const void* data, std::size_t size) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    // A full chunk is closed only once more input follows: the last chunk
    // of the whole input may be the root.
    if (chunk_.len() == kChunkLen) {
      std::uint32_t out[16];
      std::uint8_t f = kChunkEnd | (chunk_.blocks_compressed == 0 ? kChunkStart : 0);
      compress(chunk_.cv, chunk_.block, chunk_.block_len, chunk_.counter, f, out);
      std::uint8_t cv[32];
      for (int w = 0; w < 8; ++w) store32(cv + 4 * w, out[w]);
      chunk_.counter += 1;
      push_subtree(cv, 1);
      reset_chunk(chunk_.counter);
    }
    if (chunk_.len() == 0) {
      std::size_t taken = hash_whole_chunks(p, size);
      if (taken > 0) {
        p += taken;
        size -= taken;
        continue;
      }
    }
    std::size_t take = std::min(kChunkLen - chunk_.len(), size);
    chunk_update(p, take);
    p += take;
    size -= take;
  }
}

Digest Hasher::finalize() const {
  // The output node: the chunk's last block, then each parent up the stack.
  std::uint32_t cv[8];
  std::uint8_t block[64];
  std::uint8_t block_len = chunk_.block_len;
  std::uint8_t flags = kChunkEnd | (chunk_.blocks_compressed == 0 ? kChunkStart : 0);
  std::uint64_t counter = chunk_.counter;
  std::copy(chunk_.cv, chunk_.cv + 8, cv);
  std::memcpy(block, chunk_.block, 64);
  for (std::size_t i = stack_len_; i > 0; --i) {
    std::uint32_t out[16];
    compress(cv, block, block_len, counter, flags, out);
    std::memcpy(block, stack_[i - 1], 32);
    for (int w = 0; w < 8; ++w) store32(block + 32 + 4 * w, out[w]);
    std::copy(kIv, kIv + 8, cv);
    block_len = kBlockLen;
    counter = 0;
    flags = kParent;
  }
  std::uint32_t out[16];
  compress(cv, block, block_len, counter, flags | kRoot, out);
  Digest d{};
  for (int w = 0; w < 8; ++w) store32(d.data() + 4 * w, out[w]);
  return d;
}

std::string Hasher::finalize_hex() const {
  return to_hex(finalize());
}

Digest hash(std::string_view bytes, Backend backend) {
  Hasher h(backend);
  h.update(bytes);
  return h.finalize();
}

std::string to_hex(const Digest& digest) {
  return strings::to_hex(digest.data(), digest.size());
}

}  // namespace brevanto::blake3
