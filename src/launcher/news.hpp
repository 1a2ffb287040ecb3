// The news beside the Play button: the news document "news-v6.json" (read
// from the caller's mirrors and two built-in sources, never cached), the
// older list "news_v3.json", and what editors do from inside the launcher:
// the editor check, publishing a document and uploading a picture, each a
// request signed with the installation key. Log lines carry "[News]".
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_handle.hpp"
#include "core/record.hpp"
#include "core/result.hpp"
#include "utils/mirrors.hpp"

namespace brevanto::launcher::news {

struct NewsCard {
  std::string id;
  std::string kind;
  std::string title;
  std::string text;
  std::string image;
  std::string link;
  std::string date;
  std::string tag;
};

struct NewsV6 {
  std::uint32_t version = 0;
  std::string updated;
  std::string updated_by;
  std::vector<NewsCard> cards;
};

struct NewsSlide {
  std::string title;
  std::string description;
  std::string image;
  std::string link;
};

struct NewsItem {
  std::string id;
  std::string type = "card";
  std::string title;
  std::string description;
  std::string image;
  std::string link;
  std::string span;
  std::string date;
  std::vector<NewsSlide> slides;
};

struct NewsPublishResult {
  bool ok = false;
  std::string status;
  std::string detail;
};

struct NewsUploadResult {
  bool ok = false;
  std::string status;
  std::string url;
  std::string detail;
};

// The largest picture an editor may upload, inclusive.
inline constexpr std::uint64_t kMaxPictureBytes = 6291456;

// How long each exchange of an editor may take, reply included.
struct EditorTimeouts {
  std::chrono::milliseconds publish{90000};
  std::chrono::milliseconds upload{120000};
  std::chrono::milliseconds editor_check{12000};
};

// The strict readers (unknown members skipped, a member twice, a wrong type
// or text after the value refused) and the compact writer, members in
// declaration order.
Result<NewsV6> read_news_v6(std::string_view text);
Result<std::vector<NewsItem>> read_news_list(std::string_view text);
std::string write_news_v6(const NewsV6& news);

// The built-in sources of the two documents, in the order they are asked.
std::vector<std::string> news_v6_sources();
std::vector<std::string> news_list_sources();

// The current document from `mirrors` and the built-in sources; the empty
// document when none can be had or the chosen one does not read.
NewsV6 fetch_news_v6(std::span<const std::string> mirrors,
                     std::chrono::milliseconds deadline = utils::mirrors::kFetchDeadline);

// The older list from the remote settings' news mirrors and the built-in
// sources, or the text of what failed.
Result<std::vector<NewsItem>> fetch_news(
    AppHandle& app, std::chrono::milliseconds deadline = utils::mirrors::kFetchDeadline);

// Whether the session service counts this machine as a news editor's.
bool is_news_editor(const EditorTimeouts& timeouts = {});

// Sends `news` (with `version` 6) for publication; every outcome is the record.
NewsPublishResult publish_news_v6(std::string_view endpoint, std::string_view nick, NewsV6 news,
                                  const EditorTimeouts& timeouts = {});

// Sends the picture at `path` (a PNG, JPEG, GIF or WebP of 1 byte to 6 MiB);
// every outcome is the record.
NewsUploadResult upload_news_image(std::string_view endpoint, std::string_view nick,
                                   const std::string& path, const EditorTimeouts& timeouts = {});

}  // namespace brevanto::launcher::news

namespace brevanto::record {

template <>
struct Schema<launcher::news::NewsCard> {
  using T = launcher::news::NewsCard;
  static constexpr std::string_view name = "NewsCard";
  static constexpr auto fields = std::make_tuple(
      optional("id", &T::id), optional("kind", &T::kind), optional("title", &T::title),
      optional("text", &T::text), optional("image", &T::image), optional("link", &T::link),
      optional("date", &T::date), optional("tag", &T::tag));
};

template <>
struct Schema<launcher::news::NewsV6> {
  using T = launcher::news::NewsV6;
  static constexpr std::string_view name = "NewsV6";
  static constexpr auto fields =
      std::make_tuple(optional("version", &T::version), optional("updated", &T::updated),
                      optional("updated_by", &T::updated_by), optional("cards", &T::cards));
};

template <>
struct Schema<launcher::news::NewsSlide> {
  using T = launcher::news::NewsSlide;
  static constexpr std::string_view name = "NewsSlide";
  static constexpr auto fields =
      std::make_tuple(optional("title", &T::title), optional("description", &T::description),
                      optional("image", &T::image), optional("link", &T::link));
};

template <>
struct Schema<launcher::news::NewsItem> {
  using T = launcher::news::NewsItem;
  static constexpr std::string_view name = "NewsItem";
  static constexpr auto fields = std::make_tuple(
      optional("id", &T::id), optional("type", &T::type), optional("title", &T::title),
      optional("description", &T::description), optional("image", &T::image),
      optional("link", &T::link), optional("span", &T::span), optional("date", &T::date),
      optional("slides", &T::slides));
};

template <>
struct Schema<launcher::news::NewsPublishResult> {
  using T = launcher::news::NewsPublishResult;
  static constexpr std::string_view name = "NewsPublishResult";
  static constexpr auto fields = std::make_tuple(
      optional("ok", &T::ok), optional("status", &T::status), optional("detail", &T::detail));
};

template <>
struct Schema<launcher::news::NewsUploadResult> {
  using T = launcher::news::NewsUploadResult;
  static constexpr std::string_view name = "NewsUploadResult";
  static constexpr auto fields =
      std::make_tuple(optional("ok", &T::ok), optional("status", &T::status),
                      optional("url", &T::url), optional("detail", &T::detail));
};

}  // namespace brevanto::record
