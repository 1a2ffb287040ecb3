/*
 * Asks several status addresses at the same time and returns the first usable answer in list
 * order, not the first to arrive. The main call builds the list and one HTTP client, submits a
 * probe per entry to the shared runtime, then waits for the futures in turn. A probe sends its
 * request and hands the body to the JSON reader, which fills a default state member by member. A
 * failed request, an unsuccessful status or a body that does not parse counts as no answer, and
 * the next source is tried.
 */
#include "minecraft/server_ping.hpp"

#include <algorithm>
#include <future>
#include <limits>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "core/deployment.hpp"
#include "core/http.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "launcher/gate_base.hpp"
#include "utils/fetchmanifest.hpp"
#include "utils/mirrors.hpp"

namespace brevanto::minecraft::server_ping {
namespace {

constexpr std::string_view kTarget = "Brevanto::minecraft::server_ping";
constexpr std::string_view kStatusPath = "/api/v1/server";

using Kind = record::Value::Kind;

// The last of a member given twice, as for any JSON object.
const record::Value* member(const record::Value& object, std::string_view key) {
  const record::Value* found = nullptr;
  for (const auto& [k, v] : object.members) {
    if (k == key) found = &v;
  }
  return found;
}

// A non-negative integer literal, saturated at 32 bits; 0 for anything
// else. A literal beyond 64 bits arrives as a float whose text is digits.
std::uint32_t count_of(const record::Value* v) {
  constexpr auto top = std::numeric_limits<std::uint32_t>::max();
  if (v == nullptr) return 0;
  // Clamped before the cast, which would otherwise wrap: 4294967296 would read as 0 instead of
  // 4294967295.
  if (v->kind == Kind::Uint) return static_cast<std::uint32_t>(std::min<std::uint64_t>(v->u, top));
  // The emptiness test matters because all_of holds for an empty text. Texts such as "1.5" or
  // "1e3" fail the digit test and give 0.
  if (v->kind == Kind::Float && !v->s.empty() &&
      std::all_of(v->s.begin(), v->s.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return top;
  }
  return 0;
}

std::optional<ServerState> probe(const http::Client& client, const std::string& entry,
                                 std::uint64_t ts, std::chrono::milliseconds timeout) {
  http::Request req;
  req.url = utils::mirrors::request_address(entry, ts);
  req.timeout = timeout;
  req.max_body = kMaxStatusBytes;
  auto out = client.send(std::move(req));
  if (!out || !out->success()) return std::nullopt;
  return read_state(out->text().value_or(""), entry);
}

}  // namespace

ServerState state_from(const record::Value& answer, std::string source) {
  ServerState s;
  s.source = std::move(source);
  // JSON that is not an object still counts as an answer: the defaults go back with the source
  // set, and later sources are not consulted.
  if (answer.kind != Kind::Object) return s;
  if (auto* v = member(answer, "state"); v && v->kind == Kind::String) s.state = v->s;
  s.players = count_of(member(answer, "players"));
  s.max = count_of(member(answer, "max"));
  // Any other word leaves the default "on", so readers of the state need to handle just these
  // three.
  if (auto* v = member(answer, "mode");
      v && v->kind == Kind::String && (v->s == "on" || v->s == "off" || v->s == "tech")) {
    s.mode = v->s;
  }
  if (auto* v = member(answer, "note"); v && v->kind == Kind::String) s.note = v->s;
  if (auto* v = member(answer, "guard"); v && v->kind == Kind::Bool) s.guard = v->b;
  return s;
}

std::optional<ServerState> read_state(std::string_view body, std::string source) {
  auto tree = record::parse(body);
  if (!tree) return std::nullopt;
  return state_from(*tree, std::move(source));
}

std::vector<std::string> status_sources(std::span<const std::string> entries) {
  // The first pass cleans the caller's entries, so the search below compares like with like; an
  // entry equal to the gate address keeps the caller's position. The second pass, at the end,
  // appends the built-ins without repeating an address already listed.
  auto list = utils::mirrors::resolve_mirrors(entries, {});
  const std::string gate = launcher::gate_base::gate_url(kStatusPath);
  if (std::find(list.begin(), list.end(), gate) == list.end()) list.insert(list.begin(), gate);
  const std::vector<std::string> builtin = {
      fmt::format("https://{}{}", deployment::kGateHost, kStatusPath),
      utils::mirrors::codehost_raw_url("server-status.json"),
      utils::mirrors::download_url("server-status.json"),
  };
  return utils::mirrors::resolve_mirrors(list, builtin);
}

ServerState server_status(std::span<const std::string> sources,
                          std::chrono::milliseconds probe_timeout) {
  auto client = utils::fetchmanifest::build_content_client();
  if (!client) return {};
  const auto list = status_sources(sources);
  const std::uint64_t ts = utils::mirrors::now_ts();

  // Every probe is started before the first is awaited; those after the
  // winner run out on their own (each within its time-out) and are dropped.
  std::vector<std::future<std::optional<ServerState>>> probes;
  probes.reserve(list.size());
  for (const auto& entry : list) {
    // The task owns copies of the client and the entry because this function may return while
    // later probes still run; references to its locals would then dangle.
    probes.push_back(rt::Runtime::get().submit(
        [c = *client, entry, ts, probe_timeout] { return probe(c, entry, ts, probe_timeout); }));
  }
  // Waiting in list order means a slow early source delays a quick later one: if the first runs to
  // its time-out and the second answers in 50 ms, the result comes only after the time-out.
  for (auto& p : probes) {
    std::optional<ServerState> got;
    try {
      // Rethrows whatever the probe threw; it is caught here so that one broken source does not
      // end the search.
      got = p.get();
    } catch (const std::exception&) {
      continue;
    }
    if (!got) continue;
    log::debug(kTarget, "[Server] состояние с {}", got->source);
    return std::move(*got);
  }
  log::info(kTarget, "[Server] ни один источник состояния не ответил");
  return {};
}

}  // namespace brevanto::minecraft::server_ping
