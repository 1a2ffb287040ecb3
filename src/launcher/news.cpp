/*
 * Reads the two news documents from mirrors and carries out the editor exchanges over HTTP. A read
 * resolves the mirror list, takes the body that the mirror code picks and passes it to the strict
 * record reader; the newer document falls back to an empty value on failure, while the older list
 * returns the error text. Publishing and uploading check their input locally, choose an address,
 * build a POST whose signature is added last, and fold the outcome into a result record. Only
 * constants live at namespace scope, so calls share no state here.
 */
#include "launcher/news.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/deployment.hpp"
#include "core/files.hpp"
#include "core/http.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "core/strings.hpp"
#include "launcher/gate_base.hpp"
#include "launcher/remote_config.hpp"
#include "utils/crash_log_handler.hpp"
#include "utils/fetchmanifest.hpp"
#include "utils/install_key.hpp"

namespace brevanto::launcher::news {
namespace {

constexpr std::string_view kTarget = "Brevanto::launcher::news";

// Both limits count code points, not bytes: 400 Cyrillic letters take 800 bytes in UTF-8.
constexpr std::size_t kPublishDetailChars = 400;
constexpr std::size_t kUploadDetailChars = 300;
// A word stem without its ending, so several inflected forms match. The comparison is bytewise and
// therefore case-sensitive.
constexpr std::string_view kApprovalMarker = "подтвержд";

// The first `n` code points of valid UTF-8 text.
std::string first_chars(std::string_view text, std::size_t n) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Continuation bytes have the form 10xxxxxx and are not counted, so the cut falls on the lead
    // byte of the first code point beyond the limit. With n = 2 and "aбв", the third lead byte
    // sits at offset 3 and "aб" is returned whole.
    if ((c & 0xC0) != 0x80 && count++ == n) return std::string(text.substr(0, i));
  }
  return std::string(text);
}

// RFC 3986 unreserved characters stay, every other byte is escaped.
std::string percent_encode(std::string_view s) {
  std::string out;
  for (char ch : s) {
    // Unsigned, so that bytes from 0x80 up format as two hex digits rather than as a negative
    // number: "я" becomes "%D1%8F".
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out.push_back(ch);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

// A header value with a control character (C0, DEL or C1) would let the
// page write further header lines: libcurl sends CR LF as given.
bool has_control(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7F) return true;
    // In UTF-8 the C1 controls U+0080 to U+009F are the pairs C2 80 to C2 9F. Testing the pair,
    // not a lone byte in 80 to 9F, lets ordinary letters through, such as "р", which is D1 80.
    if (c == 0xC2 && i + 1 < s.size()) {
      const auto next = static_cast<unsigned char>(s[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

constexpr std::string_view kBadNick =
    "Никнейм содержит управляющие символы и не может быть отправлен в заголовке запроса";

// The caller's address when it is one of the operator's, else the default.
std::string editor_address(std::string_view endpoint, std::string_view default_path) {
  std::string_view trimmed = strings::trim_space(endpoint);
  // An address that the check refuses is replaced silently, not reported. The default path must
  // begin with "/", since the format string puts nothing between host and path.
  if (utils::fetchmanifest::is_api_url(trimmed)) return std::string(trimmed);
  return fmt::format("https://{}{}", deployment::kApiHost, default_path);
}

// A server reply reduced to what the editor calls need. `object` is set only when the body parses
// as a JSON object; an array, plain text or an HTML error page leaves it empty.
struct Reply {
  long status = 0;
  std::string body;
  std::string status_word;
  std::optional<nlohmann::json> object;
};

// The reply's own status word: the member `status` of its JSON object when
// that is a string, else the HTTP status in decimal.
Reply read_reply(const http::Response& r) {
  Reply out;
  out.status = r.status;
  // A body past the cap reads as empty: the status still decides.
  if (auto text = r.text()) out.body = std::move(text).value();
  // The number goes in first and is overwritten only by a string member. A 502 with an HTML body
  // gives "502", and a 409 with {"status":5} stays "409".
  out.status_word = std::to_string(r.status);
  auto value = record::read<nlohmann::json>(out.body);
  if (value && value->is_object()) {
    // The value is moved here, so the lookup below has to search `out.object`, not `value`.
    out.object = std::move(*value);
    auto it = out.object->find("status");
    if (it != out.object->end() && it->is_string()) out.status_word = it->get<std::string>();
  }
  return out;
}

// Builds and signs the POST shared by publishing and uploading. The nick goes into a header
// unchecked, so callers must have run `has_control` on it first.
http::Request editor_request(std::string address, std::string_view nick, std::string hwid,
                             std::string content_type, std::string body,
                             std::chrono::milliseconds timeout) {
  http::Request req;
  req.method = http::Method::Post;
  req.url = std::move(address);
  req.headers = {{"X-Editor-Hwid", std::move(hwid)},
                 {"X-Editor-Nick", std::string(nick)},
                 {"content-type", std::move(content_type)}};
  req.body = std::move(body);
  req.timeout = timeout;
  // The signature, the machine id and the access token stay with the host
  // they were meant for.
  req.cross_host_redirects = false;
  // Signed last, over exactly what goes out.
  std::string url = req.url;
  // URL and body are copied because `req` is moved into the same call; references to its members
  // could see emptied strings.
  std::string signed_body = req.body;
  return utils::install_key::apply(std::move(req), "POST", url, signed_body);
}

// The signatures of a PNG, JPEG, GIF or WebP file.
bool looks_like_picture(std::string_view b) {
  if (b.starts_with("\x89PNG\r\n\x1a\n")) return true;
  if (b.starts_with("\xFF\xD8\xFF")) return true;
  if (b.starts_with("GIF87a") || b.starts_with("GIF89a")) return true;
  // Bytes 4 to 7 hold the RIFF size and are skipped. Other formats also start with RIFF, hence the
  // second tag, and the length test comes first because `substr` throws when its start lies past
  // the end.
  return b.size() >= 12 && b.starts_with("RIFF") && b.substr(8, 4) == "WEBP";
}

std::string too_big(std::uint64_t size) {
  // The shift rounds down to whole MiB: 10000000 bytes show as 9, and an empty file as 0.
  return fmt::format("{} МиБ, предел {} МиБ", size >> 20, kMaxPictureBytes >> 20);
}

}  // namespace

Result<NewsV6> read_news_v6(std::string_view text) {
  return record::read<NewsV6>(text);
}

Result<std::vector<NewsItem>> read_news_list(std::string_view text) {
  return record::read<std::vector<NewsItem>>(text);
}

std::string write_news_v6(const NewsV6& news) {
  return record::write_compact(news);
}

std::vector<std::string> news_v6_sources() {
  return {utils::mirrors::codehost_raw_url("news-v6.json"),
          utils::mirrors::download_url("news-v6.json")};
}

std::vector<std::string> news_list_sources() {
  return {utils::mirrors::codehost_raw_url("cloud/news/news_v3.json"),
          utils::mirrors::download_url("cloud/news/news_v3.json")};
}

NewsV6 fetch_news_v6(std::span<const std::string> mirrors, std::chrono::milliseconds deadline) {
  auto client = utils::fetchmanifest::build_content_client();
  if (!client) return {};
  const auto sources = utils::mirrors::resolve_mirrors(mirrors, news_v6_sources());
  auto got = utils::mirrors::fetch_first_available(*client, sources, utils::mirrors::now_ts(),
                                                   deadline, utils::mirrors::kMaxContentBytes);
  if (!got) return {};
  auto news = read_news_v6(got->body);
  // A body that does not parse ends the call with the empty document; the other sources are not
  // asked again.
  if (!news) {
    log::warn(kTarget, "[News] Некорректный news-v6.json с {}: {}", got->mirror, news.error());
    return {};
  }
  log::info(kTarget, "[News] v{} с {} · карточек {}", news->version, got->mirror,
            news->cards.size());
  return std::move(news).value();
}

// Unlike `fetch_news_v6`, each failing step returns its own message, so the caller can tell a
// missing client, silent mirrors and a malformed list apart.
Result<std::vector<NewsItem>> fetch_news(AppHandle& app, std::chrono::milliseconds deadline) {
  auto client = utils::fetchmanifest::build_content_client(std::chrono::seconds(15));
  if (!client) return fail(fmt::format("HTTP client error: {}", client.error()));
  const auto remote = config::get_remote_config(app);
  const auto sources = utils::mirrors::resolve_mirrors(remote.news_mirrors, news_list_sources());
  auto got = utils::mirrors::fetch_first_available(*client, sources, utils::mirrors::now_ts(),
                                                   deadline, utils::mirrors::kMaxContentBytes);
  if (!got) return fail("Новости недоступны: ни одно зеркало не ответило");
  log::info(kTarget, "[News] Новости загружены с {}", got->mirror);
  auto list = read_news_list(got->body);
  if (!list)
    return fail(fmt::format("Ошибка парсинга новостей с {}: {}", got->mirror, list.error()));
  return list;
}

// Answers false for every failure on the way: no client, a failed send, an unreadable body or one
// that is not a JSON object. A caller cannot tell "not an editor" from "could not ask".
bool is_news_editor(const EditorTimeouts& timeouts) {
  auto client = utils::fetchmanifest::build_api_client();
  if (!client) return false;
  http::Request req;
  req.url = gate_base::gate_url("") +
            "/api/v1/news/editor?hwid=" + percent_encode(utils::crash_log_handler::generate_hwid());
  req.timeout = timeouts.editor_check;
  req.cross_host_redirects = false;
  std::string url = req.url;
  auto out = client->send(utils::install_key::apply(std::move(req), "GET", url, ""));
  if (!out) return false;
  auto text = out->text();
  if (!text) return false;
  auto value = record::read<nlohmann::json>(*text);
  if (!value || !value->is_object()) return false;
  auto it = value->find("editor");
  // Only a JSON boolean counts, so "true" as a string or 1 gives false. The type test must precede
  // `get<bool>`, which throws on other types.
  return it != value->end() && it->is_boolean() && it->get<bool>();
}

NewsPublishResult publish_news_v6(std::string_view endpoint, std::string_view nick, NewsV6 news,
                                  const EditorTimeouts& timeouts) {
  auto client = utils::fetchmanifest::build_api_client();
  if (!client) return {false, "no_client", client.error()};
  std::string address = editor_address(endpoint, "/api/news/publish");
  std::string hwid = utils::crash_log_handler::generate_hwid();
  // Overrides whatever the caller set; `news` is a by-value copy, so the caller's document keeps
  // its version.
  news.version = 6;
  std::string body;
  // With its default error handler `dump` throws on invalid UTF-8, which ends here as
  // "bad_payload" before anything is sent.
  try {
    // Strict: text that is not UTF-8 must not go out altered.
    body = record::to_json(news).dump();
  } catch (const std::exception& e) {
    return {false, "bad_payload", e.what()};
  }
  // Reported under the same status as a transport failure although no request was made; the detail
  // text tells them apart.
  if (has_control(nick)) return {false, "network", std::string(kBadNick)};
  auto out = client->send(editor_request(std::move(address), nick, std::move(hwid),
                                         "application/json", std::move(body), timeouts.publish));
  if (!out) return {false, "network", out.error().text};
  Reply r = read_reply(out.value());
  NewsPublishResult result;
  result.detail = first_chars(r.body, kPublishDetailChars);
  // A 409 whose status word contains the marker means the document awaits approval, and counts as
  // success with the status "pending". A 409 with any other word falls through to the general case
  // below.
  if (r.status == 409 && r.status_word.find(kApprovalMarker) != std::string::npos) {
    result.ok = true;
    result.status = "pending";
    return result;
  }
  // `ok` follows the HTTP outcome and `status` the server's own word, so the two may disagree.
  result.ok = out->success();
  result.status = std::move(r.status_word);
  return result;
}

// Local checks run from cheapest to dearest, size, content, then signature bytes, before a client
// is built, so a wrong file costs no network traffic.
NewsUploadResult upload_news_image(std::string_view endpoint, std::string_view nick,
                                   const std::string& path, const EditorTimeouts& timeouts) {
  NewsUploadResult result;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {false, "no_file", "", files::os_error(errno)};
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // An empty file is refused under "too_big" as well, with a size of 0 in the message.
  if (size < 1 || size > kMaxPictureBytes) return {false, "too_big", "", too_big(size)};
  // Capped at the limit: a file that grew after its size was read fails.
  auto read = rt::Runtime::get()
                  .submit_blocking([&path] { return files::read_regular(path, kMaxPictureBytes); })
                  .get();
  // The task captured `path` by reference, which holds because `get()` has waited for it to
  // finish.
  if (!read) return {false, "no_file", "", read.error()};
  // The file may have been emptied between the size check and the read.
  if (read->empty()) return {false, "too_big", "", too_big(0)};
  if (!looks_like_picture(*read)) {
    return {false, "not_an_image", "", "Файл не похож на картинку PNG, JPEG, GIF или WebP"};
  }

  auto client = utils::fetchmanifest::build_api_client();
  if (!client) return {false, "no_client", "", client.error()};
  std::string address = editor_address(endpoint, "/api/pics/upload");
  std::string hwid = utils::crash_log_handler::generate_hwid();
  if (has_control(nick)) return {false, "network", "", std::string(kBadNick)};
  auto out =
      client->send(editor_request(std::move(address), nick, std::move(hwid),
                                  "application/octet-stream", std::move(*read), timeouts.upload));
  if (!out) return {false, "network", "", out.error().text};
  Reply r = read_reply(out.value());
  if (r.object) {
    auto it = r.object->find("url");
    if (it != r.object->end() && it->is_string()) result.url = it->get<std::string>();
  }
  // A reply without a usable address is a failure even on HTTP success: a 200 with {"status":"ok"}
  // and no `url` gives `ok` false and status "ok".
  result.ok = out->success() && !result.url.empty();
  result.status = std::move(r.status_word);
  result.detail = first_chars(r.body, kUploadDetailChars);
  if (result.ok) {
    // The address is the server's text, so it is escaped before it reaches the log.
    log::info(kTarget, "[News] картинка загружена: {}", strings::escape_for_log(result.url));
  }
  return result;
}

}  // namespace brevanto::launcher::news
