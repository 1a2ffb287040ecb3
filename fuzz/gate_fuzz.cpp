// What the session service and the key file hand us, against arbitrary
// bytes: the reply and ban records, the stored key, the signed path of an
// address, and the log's escaping of a peer's text, which must never let a
// line end or a control character through.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/strings.hpp"
#include "minecraft/gate.hpp"
#include "utils/install_key.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brevanto;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)record::read<minecraft::gate::SessionReply>(text);
  (void)record::read<minecraft::gate::BanInfo>(text);
  (void)record::read<utils::install_key::StoredKey>(text);
  if (auto path = utils::install_key::signed_path(text)) {
    if (path->empty() || path->front() != '/') __builtin_trap();
  }
  std::string logged = strings::escape_for_log(text, 256);
  for (unsigned char c : logged) {
    if (c < 0x20 || c == 0x7F) __builtin_trap();
  }
  return 0;
}
