// Reading one bridge message from the page: {"t": secret, "c": command,
// "a": arguments}. The text is parsed once under the record layer's depth
// limit before anything copies it, so arguments nested without end cannot
// exhaust the main thread's stack; a message whose arguments do not read
// still names its command, and is answered as that command's malformed
// arguments rather than dropped.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.hpp"

namespace brevanto::shell {

struct Message {
  std::optional<std::string> token;  // the secret, when the message carries one as text
  std::string command;               // empty when the message names none
  // The argument object ({} when absent), or the malformed-arguments text.
  Result<nlohmann::json> args = nlohmann::json::object();
};

Message read_message(std::string_view text);

}  // namespace brevanto::shell
