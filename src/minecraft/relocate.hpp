// The move of the game folder to a folder the user picked: every file and
// link copied (file modes kept), each copy read back and compared by
// SHA-256, the settings pointed at the new folder, and only then the old
// copies deleted, one by one, with the folders they leave empty. The page
// follows the move through "relocate-status" events.
//
// A move holds the locks of both folders and is refused while a launch is
// under way or a game runs in the old folder (this run's or an earlier
// one's), so nothing writes to the old folder behind the scan's back. The
// two folders are told apart by device and inode, never by path text, and
// no copy is written by truncating a file that may be its own source.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/app_handle.hpp"
#include "core/record.hpp"
#include "core/result.hpp"

namespace brevanto::minecraft::relocate {

inline constexpr std::string_view kRelocateStatus = "relocate-status";

struct RelocateEvent {
  std::string phase;  // scan, copy, verify, switch, cleanup, done, error
  std::uint8_t progress = 0;
  std::string detail;
  bool done = false;
  std::optional<std::string> error;  // sent as null when absent
};

// Sends a step's event; a failure to send is ignored.
void emit(AppHandle& app, std::string_view phase, std::uint8_t progress, std::string detail);
// Sends the final event of a successful move.
void emit_done(AppHandle& app, std::string new_dir);

// The command's body: null on success (the settings then name the new
// folder, absolute), or the failure's text, also sent as the "error"
// event (except "Перенос уже выполняется", which belongs to the move in
// progress).
Status relocate_game_dir_task(AppHandle& app, std::string_view new_dir);

}  // namespace brevanto::minecraft::relocate

template <>
struct brevanto::record::Schema<brevanto::minecraft::relocate::RelocateEvent> {
  using E = brevanto::minecraft::relocate::RelocateEvent;
  static constexpr std::string_view name = "RelocateEvent";
  static constexpr auto fields = std::make_tuple(
      record::required("phase", &E::phase), record::required("progress", &E::progress),
      record::required("detail", &E::detail), record::required("done", &E::done),
      record::optional("error", &E::error));
};
