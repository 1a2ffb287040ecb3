/*
 * Turns a progress record into compact JSON and hands it to the application as an event.
 * emit_launch fills only the status and percentage, then goes through emit, which gets its text
 * from payload.
 */
#include "minecraft/launch_event.hpp"

#include <utility>

#include "error.hpp"

namespace brevanto::minecraft::launch_event {

std::string payload(const LaunchEvent& e) {
  return record::write_compact(e);
}

Status emit(AppHandle& app, const LaunchEvent& e) {
  return app.emit(kLaunchStatus, payload(e));
}

void emit_launch(AppHandle& app, std::string status, std::uint8_t progress) {
  LaunchEvent e;
  e.status = std::move(status);
  e.progress = progress;
  (void)emit(app, e);
}

std::string set_client_error(std::string message) {
  error::set_global_error(message);
  return message;
}

}  // namespace brevanto::minecraft::launch_event
