/*
 * Turns game entry questions into signed JSON requests and sorts what comes back into a grant, a
 * refusal or no answer at all. The permit, revocation and ban calls each build a client and a
 * body, then send it through the same signing step. The permit and revocation calls reduce the
 * outcome to a status and a text before judging it, while the ban check reads the response itself.
 * Only the permit call retries, and only it turns a refusal into a marker or a user text.
 */
#include "minecraft/gate.hpp"

#include <utility>

#include <fmt/format.h>

#include "core/deployment.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "core/strings.hpp"
#include "launcher/gate_base.hpp"
#include "launcher/texts.hpp"
#include "launcher/tuning.hpp"
#include "utils/crash_log_handler.hpp"
#include "utils/fetchmanifest.hpp"
#include "utils/install_key.hpp"

namespace brevanto::minecraft::gate {
namespace {

namespace texts = launcher::texts;
namespace tuning = launcher::tuning;

constexpr std::string_view kTarget = "Brevanto::minecraft::gate";
constexpr int kAttempts = 3;

std::string request_body(std::string_view nick, std::string_view hwid,
                         std::optional<SessionState> session) {
  SessionRequest r;
  r.nick = std::string(strings::trim_space(nick));
  r.hwid = std::string(hwid);
  r.session = session;
  return record::write_compact(r);
}

// What a response carries for the classification: its status and its body
// as text. A failure after the head (an unreadable body) is still the
// service's answer, with an empty body.
struct Answer {
  long status = 0;
  std::string body;
};

// Gives nothing only when the failure carries status 0, meaning no response head arrived. The
// permit loop relies on this to tell a retry from a final answer.
std::optional<Answer> answer_of(const http::Outcome& o) {
  if (o.ok()) return Answer{o->status, o->text().value_or("")};
  if (o.error().status != 0) return Answer{o.error().status, {}};
  return std::nullopt;
}

bool success(long status) {
  return status >= 200 && status <= 299;
}

bool contains(std::string_view body, std::string_view word) {
  return body.find(word) != std::string_view::npos;
}

// The refusal's failure: a marker and the body, or the user text.
std::string classify_refusal(const Answer& a) {
  // The two markers are tested first and return before the log line, so a body holding both
  // "_banned" and "bad_nick" counts as a ban.
  if (contains(a.body, "_banned")) return std::string(kBannedMarker) + a.body;
  if (contains(a.body, "update_required")) return std::string(kUpdateMarker) + a.body;
  const texts::Key* key = &texts::kGateError;
  if (contains(a.body, "bad_nick")) {
    key = &texts::kGateBadNick;
  } else if (contains(a.body, "bad_hwid")) {
    key = &texts::kGateBadHwid;
  } else if (contains(a.body, "rate_limited")) {
    key = &texts::kGateRateLimited;
  } else if (contains(a.body, "install_limit")) {
    // Must stand before the "install_" test, which matches "install_limit" as well and would hide
    // this more exact text.
    key = &texts::kGateInstallLimit;
  } else if (contains(a.body, "install_")) {
    key = &texts::kGateInstallRejected;
  } else if (a.status == 403) {
    // The status decides only when no known word was found: a 403 with "rate_limited" still gives
    // the rate-limit text.
    key = &texts::kGateRefused;
  }
  log::warn(kTarget, "[Gate] Отказ: HTTP {} {}", http::status_text(a.status),
            strings::escape_for_log(a.body));
  return tuning::text(*key);
}

bool default_sleep(std::chrono::milliseconds d) {
  return rt::sleep_for(d);
}

}  // namespace

http::Outcome signed_post(const http::Client& client, std::string_view path, std::string body) {
  const auto timeout_secs =
      tuning::read([](const tuning::Tuning& t) { return t.gate.timeout_secs; });
  http::Request r;
  r.method = http::Method::Post;
  r.url = launcher::gate_base::gate_url(path);
  r.timeout = std::chrono::seconds(timeout_secs);
  r.headers.push_back({"Content-Type", "application/json"});
  r.body = std::move(body);
  r.cross_host_redirects = false;
  // The request is moved away in the signing call below, so the address and the body to sign are
  // copied out first. Change neither after signing, or the signature would cover something other
  // than what is sent.
  std::string url = r.url;
  std::string signed_body = r.body;
  r = utils::install_key::apply(std::move(r), "POST", url, signed_body);
  return client.send(std::move(r));
}

Result<SessionReply> request_entry_permit_with(std::string_view nick, std::string_view hwid,
                                               std::optional<SessionState> session,
                                               const PermitOptions& options) {
  if (strings::trim_space(nick).empty()) return fail("Не указан игровой ник");
  auto client = utils::fetchmanifest::build_api_client();
  if (!client) return fail(client.error());
  // Built once and copied into each attempt; the signature, in contrast, is made anew every time.
  std::string body = request_body(nick, hwid, session);
  auto sleep = options.sleep ? options.sleep : default_sleep;

  std::optional<Answer> answer;
  std::string last_error;
  int attempts = 0;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    attempts = attempt;
    auto outcome = signed_post(*client, kSessionPath, body);
    // Any status ends the loop, even a 500: that is an answer, and it is classified as a refusal
    // below.
    if ((answer = answer_of(outcome))) break;
    last_error = outcome.error().text;
    log::warn(kTarget, "[Gate] Попытка {}/{} не удалась: {}", attempt, kAttempts,
              strings::escape_for_log(last_error));
    // With the default step the pauses are 1200 ms after the first attempt and 2400 ms after the
    // second, with none after the third. If the sleep is cut short after the first, the failure
    // text reports 1 attempt, not 3.
    if (attempt < kAttempts && !sleep(options.pause_step * attempt)) break;
  }
  if (!answer) {
    std::string n = std::to_string(attempts);
    return fail(
        tuning::text_with(texts::kGateUnreachable, {{"attempts", n}, {"error", last_error}}));
  }
  if (!success(answer->status)) return fail(classify_refusal(*answer));

  log::info(kTarget, "[Gate] Разрешение на вход получено для {}", strings::escape_for_log(nick));
  // A granted permit with a body we cannot read is still granted.
  auto reply = record::read<SessionReply>(answer->body);
  // The fallback reply has an empty watch host, port 0 and no kick notice, so callers must cope
  // with a grant that names no watch address.
  return reply ? *reply : SessionReply{};
}

// The body of a successful answer is ignored; the status alone decides.
Status revoke_entry_permit(const std::string& nick, const std::string& hwid) {
  auto client = utils::fetchmanifest::build_api_client();
  if (!client) return fail(client.error());
  auto outcome = signed_post(*client, kRevokePath, request_body(nick, hwid, std::nullopt));
  auto answer = answer_of(outcome);
  if (!answer) return fail(fmt::format("сеть: {}", outcome.error().text));
  if (!success(answer->status))
    return fail(fmt::format("HTTP {}", http::status_text(answer->status)));
  log::info(kTarget, "[Gate] Разрешение отозвано для {}", strings::escape_for_log(nick));
  return {};
}

std::optional<BanInfo> check_device_ban(std::string_view nick) {
  // Before any tuning snapshot exists the check is allowed; once there is one, both switches must
  // be on.
  bool allowed = tuning::CURRENT.read([](const tuning::Snapshot* s) {
    return !s || (s->tuning.gate.enabled && s->tuning.gate.device_ban_check);
  });
  if (!allowed) return std::nullopt;
  std::string hwid = utils::crash_log_handler::generate_hwid();
  auto client = utils::fetchmanifest::build_api_client();
  if (!client) return std::nullopt;
  std::string_view n = strings::trim_space(nick);
  auto outcome =
      signed_post(*client, kCheckPath, request_body(n.empty() ? "probe" : n, hwid, std::nullopt));
  // A ban needs all of these: status 403, "_banned" in the body and a body that parses. Anything
  // else, a 500 or a lost connection included, reads as no known ban.
  if (!outcome.ok() || outcome->status != 403) return std::nullopt;
  auto body = outcome->text();
  if (!body || !contains(*body, "_banned")) return std::nullopt;
  auto ban = record::read<BanInfo>(*body);
  if (!ban) return std::nullopt;
  return *ban;
}

std::string cmd_check_device_ban(std::string_view nick) {
  auto ban = check_device_ban(nick);
  return ban ? record::write_compact(*ban) : std::string("null");
}

}  // namespace brevanto::minecraft::gate
