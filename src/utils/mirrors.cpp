/*
 * Builds mirror addresses and fetches a document from several of them in one batch. Both batch
 * fetches give all requests one common deadline, wait for `fetch_all`, and turn each outcome into
 * text or nothing through `text_of`. They then choose by list order, not by speed of answer, so a
 * slow early mirror still wins over a quick later one. The verified fetch also asks for each
 * mirror's detached signature and passes over copies that fail the check. `request_address` adds
 * the time value to every address requested.
 */
#include "utils/mirrors.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/deployment.hpp"
#include "core/log.hpp"
#include "core/strings.hpp"

namespace brevanto::utils::mirrors {
namespace {

constexpr std::string_view kTarget = "Brevanto::utils::mirrors";

// "12s", or "500ms" for a deadline shorter than whole seconds.
std::string format_duration(std::chrono::milliseconds d) {
  // 12000 gives "12s" and 1500 gives "1500ms", so no fraction is lost.
  if (d.count() % 1000 == 0) return fmt::format("{}s", d.count() / 1000);
  return fmt::format("{}ms", d.count());
}

// The deadline is a point in time, not a length, so requests built one after another still end
// together.
http::Request get_request(std::string_view address, std::uint64_t ts,
                          http::Clock::time_point deadline) {
  http::Request r;
  r.url = request_address(address, ts);
  r.deadline = deadline;
  return r;
}

// The text of one outcome under the rules of a single fetch: a failure to
// send and a status outside 2xx are logged; a body that could not be read
// and the deadline pass silently unless `on_deadline` is set.
std::optional<std::string> text_of(const http::Outcome& out, std::string_view address,
                                   const std::string* on_deadline) {
  if (!out.ok()) {
    const http::Error& e = out.error();
    // Comes first so that a passed deadline is reported, if at all, as one, and not as an
    // unreachable mirror.
    if (e.kind == http::ErrorKind::Deadline) {
      if (on_deadline) log::debug(kTarget, "[Mirrors] {} не ответил за {}", address, *on_deadline);
    } else if (e.status != 0 && (e.status < 200 || e.status > 299)) {
      log::debug(kTarget, "[Mirrors] {} вернул {}", address, http::status_text(e.status));
    } else {
      // No answer at all, or a body that broke off or outgrew its cap.
      log::debug(kTarget, "[Mirrors] {} недоступен: {}", address, e.text);
    }
    return std::nullopt;
  }
  // An answer can arrive whole and still carry a refusing status; its body is not used.
  if (!out->success()) {
    log::debug(kTarget, "[Mirrors] {} вернул {}", address, http::status_text(out->status));
    return std::nullopt;
  }
  // A text past the body cap once decoded is a body that could not be read.
  auto text = out->text();
  if (!text) return std::nullopt;
  return std::move(text).value();
}

}  // namespace

// Candidates A, B and A again with defaults B and C give A, B, C. Defaults are taken as they
// stand, neither trimmed nor tested for https.
std::vector<std::string> resolve_mirrors(std::span<const std::string> candidates,
                                         std::span<const std::string> defaults) {
  std::vector<std::string> out;
  auto present = [&](std::string_view s) {
    return std::find(out.begin(), out.end(), s) != out.end();
  };
  for (const auto& c : candidates) {
    std::string_view t = strings::trim_space(c);
    // The comparison is exact, so a scheme in capitals is dropped. A text shorter than eight
    // characters just yields a shorter piece and fails it.
    if (t.substr(0, 8) != "https://" || present(t)) continue;
    out.emplace_back(t);
  }
  for (const auto& d : defaults) {
    if (!present(d)) out.push_back(d);
  }
  return out;
}

std::string codehost_raw_url(std::string_view file) {
  return fmt::format("https://{}/{}/main/{}", deployment::kCodehostRawHost,
                     deployment::kCodehostRepo, file);
}

std::string download_url(std::string_view file) {
  return fmt::format("https://{}/{}", deployment::kDownloadHost, file);
}

std::uint64_t now_ts() {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
               .count();
  return s > 0 ? static_cast<std::uint64_t>(s) : 0;
}

// With ts 5, "/a" becomes "/a?t=5" and "/a?x=1" becomes "/a?x=1&t=5".
std::string request_address(std::string_view address, std::uint64_t ts) {
  return fmt::format("{}{}t={}", address, address.find('?') != std::string_view::npos ? "&" : "?",
                     ts);
}

std::string signature_address(std::string_view address) {
  // "/n.json?v=2" becomes "/n.json.sig". Without "?" or "#" the search gives npos, and the whole
  // address is kept.
  return fmt::format("{}.sig", address.substr(0, address.find_first_of("?#")));
}

// The deadline counts from this call. Passing no text for it means a timeout is not logged.
std::optional<std::string> fetch_text(const http::Client& client, std::string_view address,
                                      std::uint64_t ts, std::chrono::milliseconds deadline) {
  auto out = client.send(get_request(address, ts, http::Clock::now() + deadline));
  return text_of(out, address, nullptr);
}

std::optional<Verified> fetch_first_verified(const http::Client& client,
                                             std::span<const std::string> mirrors,
                                             signing::KeyTable keys, std::uint64_t ts,
                                             std::chrono::milliseconds deadline) {
  if (mirrors.empty()) return std::nullopt;
  // Every document and its signature at once; each request has its own
  // deadline from the start.
  const auto until = http::Clock::now() + deadline;
  // Kept beside the requests because the log names the signature's address without the added time
  // value.
  std::vector<std::string> sig_addresses;
  std::vector<http::Request> requests;
  for (const auto& m : mirrors) {
    sig_addresses.push_back(signature_address(m));
    // The document of mirror i goes to index 2i and its signature to 2i + 1; the loop reading
    // `outcomes` relies on this order.
    requests.push_back(get_request(m, ts, until));
    requests.push_back(get_request(sig_addresses.back(), ts, until));
  }
  auto outcomes = client.fetch_all(std::move(requests));

  struct Job {
    std::optional<std::string> body, signature;
  };
  std::vector<Job> jobs(mirrors.size());
  for (std::size_t i = 0; i < mirrors.size(); ++i) {
    jobs[i].body = text_of(outcomes[2 * i], mirrors[i], nullptr);
    jobs[i].signature = text_of(outcomes[2 * i + 1], sig_addresses[i], nullptr);
  }
  for (std::size_t i = 0; i < mirrors.size(); ++i) {
    // Any failure worth logging was logged in `text_of`, so the mirror is passed over silently.
    if (!jobs[i].body) continue;
    if (!jobs[i].signature) {
      log::warn(kTarget, "[Mirrors] {} без подписи, пропущен", mirrors[i]);
      continue;
    }
    // The signature is checked over the very text that is returned. A failure costs only this
    // mirror; the first success ends the search, and later copies are not checked.
    auto key = signing::verify_detached(keys, *jobs[i].body, *jobs[i].signature);
    if (!key) {
      log::warn(kTarget, "[Mirrors] {} не прошёл проверку подписи: {}", mirrors[i], key.error());
      continue;
    }
    return Verified{mirrors[i], std::move(*jobs[i].body), std::move(*jobs[i].signature),
                    std::move(key).value()};
  }
  return std::nullopt;
}

std::optional<Available> fetch_first_available(const http::Client& client,
                                               std::span<const std::string> mirrors,
                                               std::uint64_t ts, std::chrono::milliseconds deadline,
                                               std::size_t max_body) {
  if (mirrors.empty()) return std::nullopt;
  const auto until = http::Clock::now() + deadline;
  // Unlike the other fetches, this one passes the deadline's text on, so a mirror that runs out of
  // time is logged.
  const std::string shown = format_duration(deadline);
  std::vector<http::Request> requests;
  for (const auto& m : mirrors) {
    requests.push_back(get_request(m, ts, until));
    requests.back().max_body = max_body;
  }
  auto outcomes = client.fetch_all(std::move(requests));
  std::optional<Available> first;
  // Goes on after the first success so that later mirrors' failures are logged too. An empty body
  // still counts as a document, since the test is for presence, not content.
  for (std::size_t i = 0; i < mirrors.size(); ++i) {
    auto body = text_of(outcomes[i], mirrors[i], &shown);
    if (body && !first) first = Available{mirrors[i], std::move(*body)};
  }
  return first;
}

}  // namespace brevanto::utils::mirrors
