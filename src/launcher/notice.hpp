// The consent notice "GDPR.json": the server's rules, the terms of the
// processing of personal data, a support contact and the two button labels.
// Fetched anew on every call from two fixed sources; the built-in notice
// stands in whenever neither gives a readable one. Log lines carry "[Notice]".
#pragma once
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "core/record.hpp"
#include "utils/mirrors.hpp"

namespace brevanto::launcher::notice {

struct NoticeRules {
  std::string title;
  std::string subtitle;
  std::vector<std::string> items;
};

struct NoticePrivacy {
  std::string title;
  std::vector<std::string> paragraphs;
};

struct NoticeSupport {
  std::string text;
  std::string url;
};

struct NoticeUi {
  std::string accept_label = "Принимаю";
  std::string decline_label = "Не принимаю";
};

// A document's missing members take these plain defaults, never the
// built-in notice's texts.
struct SecurityNotice {
  bool enabled = false;
  std::uint32_t version = 0;
  std::string title;
  NoticeRules rules;
  NoticePrivacy privacy;
  NoticeSupport support;
  NoticeUi ui;
};

// The notice shown when no source gives one: `enabled` false, so no start
// opens the consent dialog for it.
SecurityNotice builtin_notice();

Result<SecurityNotice> read_notice(std::string_view text);

// The two sources, code host first.
std::vector<std::string> notice_sources();

SecurityNotice fetch_security_notice(
    std::chrono::milliseconds deadline = utils::mirrors::kFetchDeadline);

}  // namespace brevanto::launcher::notice

namespace brevanto::record {

template <>
struct Schema<launcher::notice::NoticeRules> {
  using T = launcher::notice::NoticeRules;
  static constexpr std::string_view name = "NoticeRules";
  static constexpr auto fields =
      std::make_tuple(optional("title", &T::title), optional("subtitle", &T::subtitle),
                      optional("items", &T::items));
};

template <>
struct Schema<launcher::notice::NoticePrivacy> {
  using T = launcher::notice::NoticePrivacy;
  static constexpr std::string_view name = "NoticePrivacy";
  static constexpr auto fields =
      std::make_tuple(optional("title", &T::title), optional("paragraphs", &T::paragraphs));
};

template <>
struct Schema<launcher::notice::NoticeSupport> {
  using T = launcher::notice::NoticeSupport;
  static constexpr std::string_view name = "NoticeSupport";
  static constexpr auto fields =
      std::make_tuple(optional("text", &T::text), optional("url", &T::url));
};

template <>
struct Schema<launcher::notice::NoticeUi> {
  using T = launcher::notice::NoticeUi;
  static constexpr std::string_view name = "NoticeUi";
  static constexpr auto fields = std::make_tuple(optional("accept_label", &T::accept_label),
                                                 optional("decline_label", &T::decline_label));
};

template <>
struct Schema<launcher::notice::SecurityNotice> {
  using T = launcher::notice::SecurityNotice;
  static constexpr std::string_view name = "SecurityNotice";
  static constexpr auto fields = std::make_tuple(
      optional("enabled", &T::enabled), optional("version", &T::version),
      optional("title", &T::title), optional("rules", &T::rules), optional("privacy", &T::privacy),
      optional("support", &T::support), optional("ui", &T::ui));
};

}  // namespace brevanto::record
