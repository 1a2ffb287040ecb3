// Signature documents against arbitrary text: refused or verified, never a
// crash; and a verdict never depends on anything but the text.
#include <cstdint>
#include <string_view>

#include "utils/signing.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brevanto::utils::signing;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto first = verify_detached(CONTENT_KEYS, "{\"revision\":1}", text);
  auto second = verify_detached(CONTENT_KEYS, "{\"revision\":1}", text);
  if (first.ok() != second.ok()) __builtin_trap();
  (void)read_release_signature(text);
  // The signature text alone, as the release check hands it over.
  (void)verify(RELEASE_KEYS, text, "", text);
  return 0;
}
