// The tray icon: id "brevanto", the application's default window icon,
// tooltip "Brevanto", and a menu of "Открыть лаунчер", "Свернуть в трей", a
// separator and "Выйти". The indicator library is loaded at run time; when
// it, a tray host or the icon is missing the launcher runs on without one.
//
// The indicator protocol gives the tray host the left click (it opens the
// menu there) and hands the application only the middle click ("secondary
// activate"): that one opens the window, as the first menu item does.
#pragma once
#include <array>
#include <atomic>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "core/result.hpp"

typedef struct _GdkPixbuf GdkPixbuf;

namespace brevanto::utils::tray {

// The indicator libraries, tried in this order: the Ayatana fork that
// current systems carry, then the original it replaced.
inline constexpr std::array<const char*, 2> kLibraries = {"libayatana-appindicator3.so.1",
                                                          "libappindicator3.so.1"};

struct Library {
  void* handle;      // from dlopen, never closed
  std::string name;  // the one that loaded
};

// Loads the first of `names` that the system has; the error lists why each failed.
Result<Library> open_indicator_library(std::span<const char* const> names);

// Set by the one installation of the process.
inline std::atomic<bool> INSTALLED{false};

// What the items do; the shell supplies them.
struct Actions {
  std::function<void()> show_window;  // "tray_open" and the icon's activation
  std::function<void()> hide_window;  // "tray_hide": off the screen and the task bar
  std::function<void()> quit;         // "tray_quit": the shutdown sequence
};

// Builds the icon once per process (later calls do nothing). Main thread,
// with GTK initialised. `icon` is the default window icon (null when the
// application has none); a file path serves where the image is on disk.
// Failures are logged as "[Tray] Значок в трее не создан: {}".
void install(GdkPixbuf* icon, Actions actions);
void install(const std::filesystem::path& icon_file, Actions actions);

// The menu handler: runs the action of an item id; other ids are ignored.
void on_menu_item(std::string_view id);

}  // namespace brevanto::utils::tray
