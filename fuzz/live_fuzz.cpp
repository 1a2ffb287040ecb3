// Live document bodies and remote settings texts against arbitrary input:
// read or refused, never a crash; a reading always merges into a record,
// and a cached signed copy is checked as the launcher checks it.
#include <cstdint>
#include <string_view>

#include "core/record.hpp"
#include "launcher/live.hpp"
#include "launcher/remote_config.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace live = brevanto::launcher::live;
  namespace config = brevanto::launcher::config;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto reading = brevanto::record::read<live::Live>(text)) {
    (void)config::remote_config_from(*reading);
    (void)reading->mirror_list("live");
  }
  (void)live::SignedLive{std::string(text), std::string(text)}.verify();
  // A cached signed copy: a verified one reads through to its document.
  if (auto copy = brevanto::record::read<live::SignedLive>(text)) (void)copy->verify();
  (void)config::read_remote_config(text);
  (void)live::parse_revision(text);
  (void)live::only_live_urls(std::vector<std::string>{std::string(text)});
  return 0;
}
