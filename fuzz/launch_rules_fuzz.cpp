// The launch section's texts from the live document: the block's date-time
// and the nickname's character class. Neither may crash or hang, and a
// block time that reads is one the block rule can compare.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/log.hpp"
#include "launch_pipeline.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brevanto;
  static const bool quiet = [] {
    log::set_capture([](log::Level, std::string_view, std::string_view) {});
    return true;
  }();
  (void)quiet;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto split = text.find('\n');
  const std::string_view first = text.substr(0, split);
  const std::string_view rest = split == std::string_view::npos ? "" : text.substr(split + 1);

  launcher::tuning::LaunchTuning t;
  t.blocked = true;
  t.block_until = std::string(first);
  t.nick_chars = std::string(first);
  if (auto when = launch_pipeline::parse_rfc3339(first)) {
    (void)launch_pipeline::launch_blocked(t, rest, *when);
  }
  (void)launch_pipeline::check_nickname(rest, t);
  return 0;
}
