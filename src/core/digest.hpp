// Streaming SHA-256 and SHA-1 over OpenSSL's EVP (which uses the CPU's SHA
// instructions where there are any). Downloads are hashed piece by piece
// while they stream, so the hashers take input in any number of updates.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace brevanto::digest {

enum class Algorithm { Sha256, Sha1 };

// One running digest. Not copyable; movable.
class Hasher {
 public:
  explicit Hasher(Algorithm algorithm);
  ~Hasher();
  Hasher(Hasher&&) noexcept;
  Hasher& operator=(Hasher&&) noexcept;

  void update(const void* data, std::size_t size);
  void update(std::string_view bytes) { update(bytes.data(), bytes.size()); }
  void update(std::span<const std::uint8_t> bytes) { update(bytes.data(), bytes.size()); }

  // Ends the digest and gives it as lowercase hexadecimal. The hasher is
  // then reset and may be used again.
  std::string finalize_hex();
  // Ends the digest into `out`, which holds at least size() bytes.
  void finalize(std::uint8_t* out);
  std::size_t size() const { return size_; }

 private:
  struct Ctx;
  std::unique_ptr<Ctx> ctx_;
  std::size_t size_ = 0;
};

class Sha256 : public Hasher {
 public:
  Sha256() : Hasher(Algorithm::Sha256) {}
  std::array<std::uint8_t, 32> finalize_bytes() {
    std::array<std::uint8_t, 32> out{};
    finalize(out.data());
    return out;
  }
};

// SHA-256 of bytes in memory, as lowercase hexadecimal.
std::string sha256_hex(std::string_view bytes);

}  // namespace brevanto::digest
