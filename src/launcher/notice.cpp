/*
 * Supplies the notice and consent texts, preferring a GDPR.json from the mirrors over the wording
 * compiled in here. The fetch builds a client, asks the sources and parses the body; a failure at
 * any of these steps logs a warning and yields the built-in record, so callers receive a notice
 * and no error. No state is kept between calls.
 */
#include "launcher/notice.hpp"

#include <fmt/format.h>

#include "core/deployment.hpp"
#include "core/log.hpp"
#include "utils/fetchmanifest.hpp"

namespace brevanto::launcher::notice {
namespace {

constexpr std::string_view kTarget = "Brevanto::launcher::notice";

}  // namespace

SecurityNotice builtin_notice() {
  SecurityNotice n;
  // The success log below ties this flag to the window at launch, so a fallback record does not
  // ask for it.
  n.enabled = false;
  n.version = 2;
  n.title = "Уведомление и соглашения";
  n.rules.title = "Согласие с условиями использования";
  n.rules.subtitle = "На сервере запрещено:";
  // Six entries: adjacent literals without a comma join into one, so the trailing space inside the
  // quotes matters. The numbers are part of the text and must be kept in step by hand.
  n.rules.items = {
      "1. Использование сторонних лаунчеров для доступа к серверу.",
      "2. Гриферство в любом виде, а также создание механизмов, снижающих TPS сервера.",
      "3. Использование любых игровых багов и уязвимостей в свою пользу.",
      "4. ЛЮБЫЕ проявления вредоносного поведения в чатах проекта.",
      "\u26A0\uFE0F Администрация в лице Tumbrelle, Lirenta Note, разработчиков и модераторов "
      "вправе ограничить доступ к серверу в любой момент без объяснения причин.",
      "\u26A0\uFE0F Выданные наказания пояснению или обжалованию не подлежат.",
  };
  n.privacy.title = "Условия обработки персональных данных";
  // Three paragraphs from five literals, joined in the same way.
  n.privacy.paragraphs = {
      "В целях защиты игрового сообщества лаунчер собирает техническую информацию ПК.",
      "Данные используются для блокировки повторного входа заблокированных игроков и "
      "использования сторонних клиентов.",
      "Администратором данных выступает частное лицо. Обработка и хранение осуществляются в "
      "соответствии с требованиями законодательства Европейского Союза.",
  };
  n.support.text =
      "В случае возникновения проблем или ошибок, пожалуйста, обращайтесь в канал баг-репортов:";
  n.support.url = std::string(deployment::kLinkDiscord);
  return n;
}

// Returns the parse error as it is; falling back is left to `fetch_security_notice`.
Result<SecurityNotice> read_notice(std::string_view text) {
  return record::read<SecurityNotice>(text);
}

std::vector<std::string> notice_sources() {
  return {utils::mirrors::codehost_raw_url("GDPR.json"), utils::mirrors::download_url("GDPR.json")};
}

SecurityNotice fetch_security_notice(std::chrono::milliseconds deadline) {
  auto client = utils::fetchmanifest::build_content_client();
  if (!client) {
    log::warn(kTarget, "[Notice] HTTP клиент недоступен ({}), встроенный текст",
              fmt::format("Не удалось создать HTTP клиент: {}", client.error()));
    return builtin_notice();
  }
  const auto sources = notice_sources();
  auto got = utils::mirrors::fetch_first_available(*client, sources, utils::mirrors::now_ts(),
                                                   deadline, utils::mirrors::kMaxContentBytes);
  if (!got) {
    log::warn(kTarget, "[Notice] Зеркала недоступны, показываем встроенный текст");
    return builtin_notice();
  }
  auto notice = read_notice(got->body);
  // A fetched notice is used whole or not at all: a malformed one is not merged with the built-in
  // text, nor is another mirror tried.
  if (!notice) {
    log::warn(kTarget, "[Notice] Некорректный GDPR.json с {}: {}", got->mirror, notice.error());
    return builtin_notice();
  }
  // Logged before the return, which moves the record out.
  log::info(kTarget, "[Notice] Текст уведомления загружен с {} · окно при запуске: {}", got->mirror,
            notice->enabled ? "показывается" : "выключено");
  return std::move(notice).value();
}

}  // namespace brevanto::launcher::notice
