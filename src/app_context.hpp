// The application context: the launcher's identity, the window "main", the
// page's content security policies, the window icon, and the access table
// that admits the shell's own facility commands ("plugin:<facility>|<cmd>")
// from the page. Fixed at build time; built once at start-up and read-only
// afterwards. The launcher's own commands are not in the access table.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/deployment.hpp"
#include "core/result.hpp"
#include "packed_page.hpp"

namespace brevanto::app {

inline constexpr std::string_view kProductName = "Brevanto";
inline constexpr std::string_view kIdentifier = "com.corvalen.brevanto";
inline constexpr std::string_view kDescription = "Lirenta Launcher for Brevanto";
inline constexpr std::string_view kVersionText = deployment::kVersion;

// The page's own origin and scheme, served from the packed table.
inline constexpr std::string_view kScheme = "brevanto";
inline constexpr std::string_view kOrigin = "brevanto://localhost";
inline constexpr std::string_view kDevServer = "http://localhost:14320/";

struct Version {
  unsigned major = 0, minor = 0, patch = 0;
};
// "major.minor.patch", digits only, no leading zeros.
Result<Version> parse_version(std::string_view text);

struct WindowRecord {
  std::string label = "main";
  std::string page = "index.html";
  std::string title = "Minecraft Brevanto";
  int width = 900, height = 600;
  int min_width = 800, min_height = 400;
  int max_width = 1920, max_height = 1080;
  bool dark_theme = true;
  bool decorations = true;
  bool resizable = true;
  bool visible = true;
  bool focused = true;
  bool zoom_hotkeys = false;
  bool incognito = false;
  bool drops_to_shell = true;  // the page receives no file drops
};

// A grant of a facility command to windows of a label and pages of an origin.
struct Grant {
  std::string window;
  std::string origin;
  std::vector<std::string> allow;  // URL patterns ("*" matches any run of characters)
};

struct Admission {
  std::vector<std::string> allow;  // the matching grants' scopes and the facility's scope
};

class Context {
 public:
  Version version;
  WindowRecord window;
  page::Policy policy;      // the packed page's
  page::Policy dev_policy;  // only while the development server serves the page
  const page::Table* page = nullptr;

  // Admits a facility command from the page of `origin` in the window
  // `label`, or fails with "Command {} not allowed by ACL".
  Result<Admission> admit(std::string_view command, std::string_view label,
                          std::string_view origin) const;

  // Every admitted command name, for tests and diagnostics.
  std::vector<std::string> admitted() const;

  struct Entry {
    std::string command;
    std::vector<Grant> grants;
  };
  std::vector<Entry> allowed;
  std::vector<std::string> refused;
  std::vector<std::pair<std::string, std::vector<std::string>>> facility_scopes;
};

// Builds the context over the packed page. Large: callers run it on a
// thread with a roomy stack.
Result<Context> build(const page::Table& page);

// Whether an address may be opened: it matches an allowed pattern.
bool url_allowed(const Admission& admission, std::string_view url);
std::string url_refused(std::string_view url);

// Glob match where "*" stands for any run of characters.
bool glob_match(std::string_view pattern, std::string_view text);

// The window icon: 32 x 32 pixels of RGBA, rows from the top.
std::span<const unsigned char, 4096> window_icon_rgba();

}  // namespace brevanto::app
