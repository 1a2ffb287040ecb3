// The settings reader and the tuning sections against arbitrary text: they
// accept or refuse, never crash, and whatever they accept ends inside its
// bounds.
#include <cstdint>
#include <string_view>

#include "launcher/config.hpp"
#include "launcher/tuning.hpp"

namespace {

// The trap stops the process in every build, whereas an assert would vanish under NDEBUG.
void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace config = brevanto::launcher::config;
  namespace tuning = brevanto::launcher::tuning;
  std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto read = brevanto::record::read<config::UserConfig>(text)) {
    // normalize changes the record in place, and the bounds below are checked on its result, not
    // on the raw reading.
    config::UserConfig c = *read;
    c.normalize();
    check(c.width >= 800 && c.width <= 1920 && c.height >= 600 && c.height <= 1080);
    // An empty name is let through; any other must be 3 to 16 bytes long.
    check(c.username.empty() || (c.username.size() >= 3 && c.username.size() <= 16));
    check(c.memory_mb <= 12288);
    // The normalized record is the one written, so reading it back must give exactly the same
    // values.
    auto again = brevanto::record::read<config::UserConfig>(brevanto::record::write_pretty(c));
    check(again.ok() && *again == c);
  }

  // With exceptions turned off, bad JSON comes back as a discarded value instead of throwing.
  auto doc = nlohmann::json::parse(text, nullptr, false);
  if (!doc.is_discarded()) {
    tuning::Tuning t = tuning::parse(doc);
    const auto& m = t.memory;
    check(m.min_mb <= m.default_mb && m.default_mb <= m.max_mb);
    // The optimal range must lie inside the outer limits, though the default need not lie inside
    // the optimal range.
    check(m.min_mb <= m.optimal_min_mb && m.optimal_min_mb <= m.optimal_max_mb &&
          m.optimal_max_mb <= m.max_mb);
    check(t.launch.nick_min >= 1 && t.launch.nick_min <= t.launch.nick_max &&
          t.launch.nick_max <= 32);
    check(t.sync.parallel >= 1 && t.sync.parallel <= 32);
    check(t.java.dir_name.starts_with("jre-") && t.java.dir_name.find('/') == std::string::npos);
    // Sanitizing again what parse returned must change nothing.
    check(t.java.sanitized() == t.java);
  }
  return 0;
}
