// The client of the operator's session service: the signed JSON POST that
// every call uses, entry permits with their retries and the classification
// of refusals, revocation, and the device-ban check.
//
// Every call builds its own API client and signs its request with the
// installation key. A signed request never follows a redirect to another
// host (it would carry the signature and the access token there), and text
// from the service is escaped and cut before it reaches the log.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/deployment.hpp"
#include "core/http.hpp"
#include "core/record.hpp"
#include "core/result.hpp"

namespace brevanto::minecraft::gate {

// A permit failure that begins with one of these is not a user text: the
// rest is the service's refusal body, for "hwid-banned" / "update-required".
inline constexpr std::string_view kBannedMarker = "__HWID_BANNED__";
inline constexpr std::string_view kUpdateMarker = "__UPDATE_REQUIRED__";

inline constexpr std::string_view kSessionPath = "/api/v1/session";
inline constexpr std::string_view kRevokePath = "/api/v1/session/revoke";
inline constexpr std::string_view kCheckPath = "/api/v1/session/check";

struct SessionState {
  bool game_connected = false;
  std::uint32_t foreign_connections = 0;
};

// The body of all three calls.
struct SessionRequest {
  std::string nick;  // trimmed
  std::string hwid;
  std::string version = std::string(deployment::kVersion);
  std::optional<SessionState> session;  // left out of the JSON when absent
};

struct KickNotice {
  std::string reason;
  std::string actor;
  std::string at;
};

struct SessionReply {
  std::string watch_host;
  std::uint16_t watch_port = 0;
  std::optional<KickNotice> kick;
};

// A device ban as the check endpoint reports it.
struct BanInfo {
  std::string status;
  std::string nicks;
  std::string reason;
  std::string actor;
  std::string date_end;
  std::int32_t permanent = 0;
};

// One signed POST of `body` to `path`, with the gate tuning's time-out.
// A non-2xx status is a response, not an error.
http::Outcome signed_post(const http::Client& client, std::string_view path, std::string body);

struct PermitOptions {
  // The pause after attempt n is n × this.
  std::chrono::milliseconds pause_step{1200};
  // Waits out a pause; false ends the attempts early (shutdown). The
  // default sleeps on the runtime's stop token.
  std::function<bool(std::chrono::milliseconds)> sleep;
};

// Asks for an entry permit: up to three attempts on transport errors, then
// "gate.unreachable"; a refusal becomes a user text or a marker failure.
Result<SessionReply> request_entry_permit_with(std::string_view nick, std::string_view hwid,
                                               std::optional<SessionState> session,
                                               const PermitOptions& options = {});

// Revokes the permit of `nick` on this machine: one attempt.
Status revoke_entry_permit(const std::string& nick, const std::string& hwid);

// The device-ban check behind the page's `check_device_ban`: the ban, or
// nothing when none is known or the check could not be made.
std::optional<BanInfo> check_device_ban(std::string_view nick);
// Its command answer: the `BanInfo` object or null, as compact JSON.
std::string cmd_check_device_ban(std::string_view nick);

}  // namespace brevanto::minecraft::gate

namespace brevanto::record {

template <>
struct Schema<minecraft::gate::SessionState> {
  using T = minecraft::gate::SessionState;
  static constexpr std::string_view name = "SessionState";
  static constexpr auto fields =
      std::make_tuple(required("game_connected", &T::game_connected),
                      required("foreign_connections", &T::foreign_connections));
};

template <>
struct Schema<minecraft::gate::SessionRequest> {
  using T = minecraft::gate::SessionRequest;
  static constexpr std::string_view name = "SessionRequest";
  static constexpr auto fields = std::make_tuple(
      required("nick", &T::nick), required("hwid", &T::hwid), required("version", &T::version),
      optional("session", &T::session).skip_if_absent());
};

template <>
struct Schema<minecraft::gate::KickNotice> {
  using T = minecraft::gate::KickNotice;
  static constexpr std::string_view name = "KickNotice";
  static constexpr auto fields = std::make_tuple(
      optional("reason", &T::reason), optional("actor", &T::actor), optional("at", &T::at));
};

template <>
struct Schema<minecraft::gate::SessionReply> {
  using T = minecraft::gate::SessionReply;
  static constexpr std::string_view name = "SessionReply";
  static constexpr auto fields =
      std::make_tuple(optional("watch_host", &T::watch_host),
                      optional("watch_port", &T::watch_port), optional("kick", &T::kick));
};

template <>
struct Schema<minecraft::gate::BanInfo> {
  using T = minecraft::gate::BanInfo;
  static constexpr std::string_view name = "BanInfo";
  static constexpr auto fields =
      std::make_tuple(optional("status", &T::status), optional("nicks", &T::nicks),
                      optional("reason", &T::reason), optional("actor", &T::actor),
                      optional("date_end", &T::date_end), optional("permanent", &T::permanent));
};

}  // namespace brevanto::record
