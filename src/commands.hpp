// The page's command surface: the table of the launcher's own commands, their
// modes and argument readers, and the dispatcher the shell hands every call
// to. Callable without a window: tests drive it with the recording handle.
//
// A sync command answers on the calling thread (the main thread) before
// `dispatch` returns; an async one is spawned on the shared runtime and
// answers from there, so `respond` must be safe to call from any thread.
#pragma once
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "core/app_handle.hpp"
#include "core/result.hpp"

namespace brevanto::commands {

enum class Mode { Sync, Async };

// A command's answer: compact JSON text, or the failure text for the page.
using Answer = Result<std::string>;
using Respond = std::function<void(Answer)>;

struct Call {
  std::string name;
  std::string args_json;  // the argument object, as the page sent it
  Respond respond;
};

struct Entry {
  std::string_view name;
  Mode mode;
};

// The 32 commands in table order.
std::span<const Entry> table();

// Whether `name` is one of the commands, compared byte for byte.
const Entry* find(std::string_view name);

// Takes the call when its name is a command and returns true; otherwise
// leaves `respond` untouched and returns false.
bool dispatch(Call& call, AppHandle& app);

// Dispatches, answering a name that is not taken with `not_found`.
void handle(Call call, AppHandle& app);

// The shell's own failure texts.
std::string not_found(std::string_view name);
std::string invalid_args(std::string_view arg, std::string_view command, std::string_view why);
std::string missing_key(std::string_view command, std::string_view arg);
// An argument text that does not read as JSON (too deep, a lone surrogate…).
std::string malformed_args(std::string_view command, std::string_view why);

}  // namespace brevanto::commands
