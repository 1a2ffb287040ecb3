/*
 * Decides which commands the page may call and which URLs those calls may name. build fills a
 * Context with the version, two page policies and a list of commands, each holding grants for a
 * window pattern and an origin. For a call, admit looks the command up, pools the URL patterns of
 * the grants that match the caller and adds those of the command's facility. The resulting
 * Admission then goes to url_allowed, which tests a concrete URL against the pooled patterns.
 */
#include "app_context.hpp"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "core/deployment.hpp"

namespace brevanto::app {
namespace {

using Names = std::vector<std::string_view>;

// The default sets of the core facilities, as the page may use them.
const std::vector<std::pair<std::string_view, Names>>& core_defaults() {
  // Built on the first call and kept for the life of the program, so returning a reference is
  // sound. The views point at string literals.
  static const std::vector<std::pair<std::string_view, Names>> sets = {
      {"app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
        "shell_version", "version"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"append",
        "create_default",
        "get",
        "insert",
        "is_checked",
        "is_enabled",
        "items",
        "new",
        "popup",
        "prepend",
        "remove",
        "remove_at",
        "set_accelerator",
        "set_as_app_menu",
        "set_as_help_menu_for_nsapp",
        "set_as_window_menu",
        "set_as_windows_menu_for_nsapp",
        "set_checked",
        "set_enabled",
        "set_icon",
        "set_text",
        "text"}},
      {"path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
        "resolve_directory"}},
      {"resources", {"close"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
        "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
        "set_visible"}},
      {"webview",
       {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window",
       {"available_monitors",
        "current_monitor",
        "cursor_position",
        "get_all_windows",
        "inner_position",
        "inner_size",
        "internal_toggle_maximize",
        "is_always_on_top",
        "is_closable",
        "is_decorated",
        "is_enabled",
        "is_focused",
        "is_fullscreen",
        "is_maximizable",
        "is_maximized",
        "is_minimizable",
        "is_minimized",
        "is_resizable",
        "is_visible",
        "monitor_from_point",
        "outer_position",
        "outer_size",
        "primary_monitor",
        "scale_factor",
        "theme",
        "title"}},
  };
  return sets;
}

// Window commands outside the default set above; build grants them separately.
const Names kWindowOps = {"close",
                          "hide",
                          "maximize",
                          "minimize",
                          "show",
                          "set_focus",
                          "start_dragging",
                          "start_resize_dragging",
                          "toggle_maximize",
                          "unmaximize"};

// Gives for example "plugin:window|close". admit cuts the facility back out of this form, so the
// prefix and the "|" must stay in step with it.
std::string command_name(std::string_view facility, std::string_view cmd) {
  return fmt::format("plugin:{}|{}", facility, cmd);
}

// Scripts may come only from the page's own origin, while styles may also be inline. Fetches are
// limited to that origin, the ipc addresses and the two deployment hosts.
page::Policy packed_policy() {
  const std::string raw = fmt::format("https://{}", deployment::kCodehostRawHost);
  const std::string download = fmt::format("https://{}", deployment::kDownloadHost);
  return {
      {"default-src", {"'self'"}},
      {"script-src", {"'self'"}},
      {"style-src", {"'self'", "'unsafe-inline'"}},
      {"img-src", {"'self'", "data:", "blob:", "https:"}},
      {"font-src", {"'self'", "data:"}},
      {"connect-src", {"'self'", "ipc:", "http://ipc.localhost", raw, download}},
      {"frame-src", {"https:"}},
      {"media-src", {"'self'", "https:"}},
      {"object-src", {"'none'"}},
      {"base-uri", {"'self'"}},
      {"form-action", {"'none'"}},
  };
}

// Adds the local development server, over both http and ws, to the sources the page needs from it,
// and lets scripts be inline or evaluated.
page::Policy development_policy() {
  const std::string raw = fmt::format("https://{}", deployment::kCodehostRawHost);
  const std::string download = fmt::format("https://{}", deployment::kDownloadHost);
  const std::string dev = "http://localhost:14320";
  const std::string ws = "ws://localhost:14320";
  return {
      {"default-src", {"'self'", dev, ws}},
      {"script-src", {"'self'", "'unsafe-inline'", "'unsafe-eval'", dev}},
      {"style-src", {"'self'", "'unsafe-inline'", dev}},
      {"img-src", {"'self'", "data:", "blob:", "https:", dev}},
      {"font-src", {"'self'", "data:", dev}},
      {"connect-src", {"'self'", "ipc:", "http://ipc.localhost", raw, download, dev, ws}},
      {"frame-src", {"https:"}},
      {"media-src", {"'self'", "https:"}},
      {"object-src", {"'none'"}},
  };
}

}  // namespace

// Accepts exactly three decimal numbers without leading zeros: "7.1.0" gives 7, 1 and 0, while
// "1.2", "01.2.3" and "1..3" fail.
Result<Version> parse_version(std::string_view text) {
  Version v;
  unsigned* parts[] = {&v.major, &v.minor, &v.patch};
  std::size_t at = 0;
  for (int i = 0; i < 3; ++i) {
    std::size_t end = i < 2 ? text.find('.', at) : text.size();
    if (end == std::string_view::npos) return fail(fmt::format("invalid version {}", text));
    std::string_view part = text.substr(at, end - at);
    if (part.empty() || (part.size() > 1 && part[0] == '0') ||
        !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return fail(fmt::format("invalid version {}", text));
    }
    auto r = std::from_chars(part.data(), part.data() + part.size(), *parts[i]);
    // The part is known to be all digits by now, so the error left to catch is a number too large
    // for unsigned.
    if (r.ec != std::errc{}) return fail(fmt::format("invalid version {}", text));
    at = end + 1;
  }
  return v;
}

// A "*" stands for any run of characters, also an empty one or one with "/"; everything else is
// literal, and the whole text must match. With "a*bc" and "abbc", the star first takes nothing,
// "c" then fails against the second "b", and the retry lets the star take one "b" and succeeds.
bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative match with one backtrack point per "*".
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    // Tested before the literal comparison, so a "*" in the pattern remains a wildcard even where
    // the text has a "*" too.
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // Lets the latest star swallow one more character and tries the rest of the pattern again
      // from there.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Leftover stars match nothing, but any other leftover pattern character means the text ended
  // too early.
  return p == pattern.size();
}

// The refused list is looked at first and wins over any grant. Each way of failing gives the same
// text, so the caller cannot tell an unknown command from a wrong window or origin.
Result<Admission> Context::admit(std::string_view command, std::string_view label,
                                 std::string_view origin) const {
  const std::string refused_text = fmt::format("Command {} not allowed by ACL", command);
  if (std::find(refused.begin(), refused.end(), command) != refused.end()) {
    return fail(refused_text);
  }
  auto it = std::find_if(allowed.begin(), allowed.end(),
                         [&](const Entry& e) { return e.command == command; });
  if (it == allowed.end()) return fail(refused_text);
  Admission a;
  // Kept apart from the patterns, because a matching grant with an empty list still admits the
  // command.
  bool matched = false;
  for (const auto& g : it->grants) {
    // The window is a glob pattern, but the origin must be equal to the character.
    if (!glob_match(g.window, label) || g.origin != origin) continue;
    matched = true;
    a.allow.insert(a.allow.end(), g.allow.begin(), g.allow.end());
  }
  if (!matched) return fail(refused_text);
  // 7 is the length of "plugin:". In "plugin:opener|open_url" the "|" is at 13, so the six
  // characters taken are "opener".
  std::string_view facility = command.substr(7, command.find('|') - 7);
  for (const auto& [name, scope] : facility_scopes) {
    if (name == facility) a.allow.insert(a.allow.end(), scope.begin(), scope.end());
  }
  return a;
}

std::vector<std::string> Context::admitted() const {
  std::vector<std::string> out;
  for (const auto& e : allowed) out.push_back(e.command);
  return out;
}

// With no patterns at all the answer is false, so an admission by itself opens no URL.
bool url_allowed(const Admission& admission, std::string_view url) {
  return std::any_of(admission.allow.begin(), admission.allow.end(),
                     [&](const std::string& p) { return glob_match(p, url); });
}

std::string url_refused(std::string_view url) {
  return fmt::format("Not allowed to open url {}", url);
}

// Fails only when the version text does not parse.
Result<Context> build(const page::Table& page) {
  Context c;
  auto version = parse_version(kVersionText);
  if (!version) return fail(version.error());
  c.version = *version;
  c.policy = packed_policy();
  c.dev_policy = development_policy();
  // Only the address is kept, so the table must outlive the context.
  c.page = &page;

  // Granting a command again adds a grant to its existing entry. admit reads just the first entry
  // it finds for a name, so a second entry would be ignored.
  auto grant = [&](std::string_view facility, std::string_view cmd,
                   std::vector<std::string> allow) {
    std::string name = command_name(facility, cmd);
    auto it = std::find_if(c.allowed.begin(), c.allowed.end(),
                           [&](const Context::Entry& e) { return e.command == name; });
    if (it == c.allowed.end()) {
      c.allowed.push_back({name, {}});
      // push_back may move the entries and leave the old iterator dangling, so it is taken afresh.
      it = std::prev(c.allowed.end());
    }
    it->grants.push_back({"main", std::string(kOrigin), std::move(allow)});
  };

  for (const auto& [facility, names] : core_defaults()) {
    for (auto n : names) grant(facility, n, {});
  }
  for (auto n : kWindowOps) grant("window", n, {});
  // This one, the two app names and the tray names below are already in the default sets; they
  // gain another grant without patterns, which widens nothing.
  grant("window", "is_maximized", {});
  grant("app", "name", {});
  grant("app", "version", {});
  for (auto n : {"new", "set_icon", "set_tooltip", "set_visible"}) grant("tray", n, {});
  for (auto n : {"ask", "confirm", "message", "open", "save"}) grant("dialog", n, {});
  grant("opener", "open_url", {});
  grant("opener", "reveal_item_in_dir", {});
  // A second grant on the entry made above. admit pools both, so these two patterns join the
  // facility's own.
  grant("opener", "open_url",
        {std::string(deployment::kStreamChannel1), std::string(deployment::kStreamChannel2)});
  grant("process", "exit", {});
  grant("process", "restart", {});
  // Applies to every admitted opener command, whichever grant matched.
  c.facility_scopes.push_back({"opener", {"mailto:*", "tel:*", "http://*", "https://*"}});
  return c;
}

}  // namespace brevanto::app
