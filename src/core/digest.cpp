#include "core/digest.hpp"

#include <openssl/evp.h>

#include <cstdlib>

#include "core/strings.hpp"

namespace brevanto::digest {
namespace {

// The fetched algorithms live for the whole process; fetching once spares
// every hasher a provider lookup.
const EVP_MD* md_for(Algorithm a) {
  static const EVP_MD* sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  static const EVP_MD* sha1 = EVP_MD_fetch(nullptr, "SHA1", nullptr);
  const EVP_MD* md = a == Algorithm::Sha256 ? sha256 : sha1;
  // The default provider always has both; without it nothing can be trusted.
  if (md == nullptr) std::abort();
  return md;
}

}  // namespace

struct Hasher::Ctx {
  EVP_MD_CTX* ctx = nullptr;
  const EVP_MD* md = nullptr;
  ~Ctx() { EVP_MD_CTX_free(ctx); }
};

Hasher::Hasher(Algorithm algorithm) : ctx_(std::make_unique<Ctx>()) {
  ctx_->md = md_for(algorithm);
  ctx_->ctx = EVP_MD_CTX_new();
  if (ctx_->ctx == nullptr || EVP_DigestInit_ex2(ctx_->ctx, ctx_->md, nullptr) != 1) std::abort();
  size_ = static_cast<std::size_t>(EVP_MD_get_size(ctx_->md));
}

Hasher::~Hasher() = default;
Hasher::Hasher(Hasher&&) noexcept = default;
Hasher& Hasher::operator=(Hasher&&) noexcept = default;

void Hasher::update(const void* data, std::size_t size) {
  if (size > 0) EVP_DigestUpdate(ctx_->ctx, data, size);
}

void Hasher::finalize(std::uint8_t* out) {
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx_->ctx, out, &len);
  EVP_DigestInit_ex2(ctx_->ctx, ctx_->md, nullptr);
}

std::string Hasher::finalize_hex() {
  std::uint8_t out[EVP_MAX_MD_SIZE];
  finalize(out);
  return strings::to_hex(out, size_);
}

std::string sha256_hex(std::string_view bytes) {
  Sha256 h;
  h.update(bytes);
  return h.finalize_hex();
}

}  // namespace brevanto::digest
