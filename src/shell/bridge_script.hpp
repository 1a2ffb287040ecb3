// The script the shell puts into the top-level document of every page load:
// the internal bridge object `window.__BREVANTO_INTERNALS__` (invoke, listen,
// unlisten and the event entry the shell calls), and with the opener the
// handler that sends new-window link clicks to the system opener.
#pragma once
#include <string>
#include <string_view>

namespace brevanto::shell {

// Name of the script message handler behind the bridge.
inline constexpr std::string_view kChannel = "brevanto";

// `token` is the per-run secret every message must carry.
std::string bridge_script(std::string_view token, bool with_link_handler);

// The script that hands one event to the page's listeners; `payload_json`
// must be valid JSON.
std::string emit_script(std::string_view event, std::string_view payload_json);

}  // namespace brevanto::shell
