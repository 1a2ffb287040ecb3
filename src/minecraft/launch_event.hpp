// The progress record of launches, synchronisations, verifications and
// self-updates, sent to the page as the event "launch-status".
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/app_handle.hpp"
#include "core/record.hpp"
#include "core/result.hpp"

namespace brevanto::minecraft::launch_event {

inline constexpr std::string_view kLaunchStatus = "launch-status";

struct LaunchEvent {
  std::string status;         // already looked up in the text table, never a key
  std::uint8_t progress = 0;  // percent; sent as given, not clamped
  std::optional<double> speed_mb_s;
  std::optional<std::uint64_t> eta_seconds;
  std::optional<double> downloaded_mb;
  std::optional<double> total_mb;
  std::optional<std::string> current_file;
};

// The compact JSON form: members in declaration order, absent ones left out.
std::string payload(const LaunchEvent& e);

// Sends one event to every listener of the application.
Status emit(AppHandle& app, const LaunchEvent& e);

// A plain status with a percentage; a failure to send is ignored.
void emit_launch(AppHandle& app, std::string status, std::uint8_t progress);

// Records a copy of `message` as the last error (echoed to standard error)
// and hands the message back as the failing step's result.
std::string set_client_error(std::string message);

}  // namespace brevanto::minecraft::launch_event

template <>
struct brevanto::record::Schema<brevanto::minecraft::launch_event::LaunchEvent> {
  using E = brevanto::minecraft::launch_event::LaunchEvent;
  static constexpr std::string_view name = "LaunchEvent";
  static constexpr auto fields = std::make_tuple(
      record::required("status", &E::status), record::required("progress", &E::progress),
      record::optional("speed_mb_s", &E::speed_mb_s).skip_if_absent(),
      record::optional("eta_seconds", &E::eta_seconds).skip_if_absent(),
      record::optional("downloaded_mb", &E::downloaded_mb).skip_if_absent(),
      record::optional("total_mb", &E::total_mb).skip_if_absent(),
      record::optional("current_file", &E::current_file).skip_if_absent());
};
