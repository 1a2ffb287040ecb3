// The content readers against arbitrary text: the news document, the older
// news list, the consent notice and a server status answer. Each accepts or
// refuses without crashing; what they accept writes out and reads back the
// same, and a status is always within its fixed words.
#include <cstdint>
#include <string_view>

#include "launcher/news.hpp"
#include "launcher/notice.hpp"
#include "minecraft/server_ping.hpp"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace news = brevanto::launcher::news;
  namespace record = brevanto::record;
  std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto doc = news::read_news_v6(text)) {
    const std::string out = news::write_news_v6(*doc);
    auto again = news::read_news_v6(out);
    check(again.ok() && news::write_news_v6(*again) == out);
  }
  if (auto list = news::read_news_list(text)) {
    const std::string out = record::write_compact(*list);
    auto again = news::read_news_list(out);
    check(again.ok() && record::write_compact(*again) == out);
  }
  if (auto notice = brevanto::launcher::notice::read_notice(text)) {
    const std::string out = record::write_compact(*notice);
    auto again = brevanto::launcher::notice::read_notice(out);
    check(again.ok() && record::write_compact(*again) == out);
  }
  if (auto s = brevanto::minecraft::server_ping::read_state(text, "src")) {
    check(s->mode == "on" || s->mode == "off" || s->mode == "tech");
    check(s->source == "src");
  }
  return 0;
}
