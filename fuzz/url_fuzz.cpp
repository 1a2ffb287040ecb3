// Address origins and body decoding against arbitrary bytes: never crash, a
// host read has no upper-case letter, white space or separator, decoded text
// is always UTF-8 and the capped decoder agrees with the uncapped one.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/http.hpp"
#include "core/url.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto o = brevanto::url::parse_origin(text)) {
    for (char c : o->host) {
      auto u = static_cast<unsigned char>(c);
      if (u <= 0x20 || (c >= 'A' && c <= 'Z') || c == '/' || c == '@' || c == '\\')
        __builtin_trap();
    }
    // A plain https host is the host of the same reading, never one behind
    // user information or a backslash.
    auto plain = brevanto::url::plain_https_host(text);
    if (plain && (*plain != o->host || o->user_info || o->backslash)) __builtin_trap();
  }

  static constexpr std::string_view kTypes[] = {"",
                                                "text/plain; charset=utf-8",
                                                "text/plain; charset=windows-1251",
                                                "application/json; charset=\"UTF-16\"",
                                                "text/html; charset=iso-8859-1",
                                                "text/plain; charset=shift_jis",
                                                "text/plain; charset=bogus"};
  if (size == 0) return 0;
  std::string_view type = kTypes[data[0] % (sizeof kTypes / sizeof kTypes[0])];
  std::string out = brevanto::http::decode_text(text.substr(1), type);
  // The capped decoder gives the same text, or nothing exactly when it is longer.
  const std::size_t cap = size;
  auto capped = brevanto::http::decode_text(text.substr(1), type, cap);
  if (capped ? *capped != out : out.size() <= cap) __builtin_trap();
  // Valid UTF-8 reads back unchanged (a leading mark would be dropped).
  if (out.rfind("\xEF\xBB\xBF", 0) != 0 && brevanto::http::decode_text(out, "") != out)
    __builtin_trap();
  return 0;
}
