/*
 * Turns a named call from the page into a JSON answer or a failure text. A linear lookup finds the
 * command's row, which fixes both the thread it runs on and the function that does the work. The
 * argument text is parsed once per call and wrapped in a reader, from which bodies pull typed
 * values by key, returning the reader's failure unchanged. Bodies mostly delegate to the launcher,
 * game and update modules and turn the result into compact JSON. The tables are constant and
 * shared between threads; the rest of a call's state travels with the call.
 */
#include "commands.hpp"

#include <array>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/log.hpp"
#include "core/record.hpp"
#include "core/runtime.hpp"
#include "crash_diagnostics.hpp"
#include "error.hpp"
#include "folders.hpp"
#include "java/download.hpp"
#include "launcher/config.hpp"
#include "launcher/live.hpp"
#include "launcher/news.hpp"
#include "launcher/notice.hpp"
#include "launcher/remote_config.hpp"
#include "launcher/settings_commands.hpp"
#include "launcher/top.hpp"
#include "launcher/uitext.hpp"
#include "minecraft/gate.hpp"
#include "minecraft/maintenance.hpp"
#include "minecraft/relocate.hpp"
#include "minecraft/server_ping.hpp"
#include "play_command.hpp"
#include "self_update.hpp"
#include "twitch/status.hpp"
#include "utils/release.hpp"
#include "utils/update_probe.hpp"

namespace brevanto::commands {
namespace {

constexpr std::string_view kTarget = "Brevanto::commands";

// The named arguments of one call. Every reader fails with the shell's
// argument text, so a body never sees a malformed argument.
class Args {
 public:
  // `command` is kept as a view, so its text must outlive this object. `run` passes the name from
  // the constant table, which satisfies that even for a body running on the runtime.
  Args(std::string_view command, record::Value object)
      : command_(command), object_(std::move(object)) {}

  // Fails in two ways, both worded by `invalid_args`: the key is absent, or its value does not
  // read as T. T must be default-constructible, because the reader fills an existing value. There
  // is no default for an absent key, so an argument read this way is mandatory.
  template <class T>
  Result<T> get(std::string_view key) const {
    const record::Value* v = member(key);
    if (v == nullptr) return fail(invalid_args(key, command_, missing_key(command_, key)));
    T out{};
    if (auto e = record::detail::read_into(*v, out)) {
      return fail(invalid_args(key, command_, record::detail::Context{}.format(*e)));
    }
    return out;
  }

 private:
  // The pointer leads into `object_` and lives no longer than this reader. Arguments that are not
  // an object, such as `[]` or a bare number, give null here, so the page is told of a missing key
  // rather than of a wrong outer type.
  const record::Value* member(std::string_view key) const {
    if (object_.kind != record::Value::Kind::Object) return nullptr;
    // The last of a repeated key wins, as for any JSON object.
    const record::Value* found = nullptr;
    for (const auto& [k, v] : object_.members) {
      if (k == key) found = &v;
    }
    // The scan runs to the end instead of stopping at the first match: for {"nick":"a","nick":"b"}
    // `found` ends on "b".
    return found;
  }

  std::string_view command_;
  record::Value object_;
};

using Body = Answer (*)(const Args&, AppHandle&);

// One row of the table. The body is a plain function pointer, so the lambdas in the table cannot
// capture anything and get the call's data only through their two parameters.
struct Command {
  Entry entry;
  Body body;
};

// Bodies with nothing to report pass nullptr, which is the JSON value null, so the page gets the
// text `null` on success rather than an empty answer.
Answer json_answer(const nlohmann::json& v) {
  return record::dump_compact(v);
}

// A body over a list of strings: its argument read first.
template <class F>
Answer with_list(const Args& a, std::string_view key, F body) {
  // The list stays alive in this frame while the body runs, so the body may take it by reference
  // but must not keep that reference after returning.
  auto list = a.get<std::vector<std::string>>(key);
  if (!list) return fail(list.error());
  return body(*list);
}

// A lambda converts to `Body` only if its return type is exactly `Answer`, hence the explicit `->
// Answer` wherever the returned expression has another type. The size is written out by hand: a
// row too many does not compile, but a row too few leaves a last entry with an empty name and a
// null body, so change the count here and in `kEntries` together with the rows.
const std::array<Command, 32> kCommands = {{
    {{"start_game", Mode::Async},
     [](const Args&, AppHandle& app) -> Answer {
       if (auto s = play_command::start_game(app); !s) return fail(s.error());
       return json_answer(nullptr);
     }},
    {{"check_launcher_update", Mode::Async},
     [](const Args&, AppHandle&) {
       return json_answer(utils::fetchmanifest::check_launcher_update());
     }},
    {{"check_update_access", Mode::Async},
     [](const Args&, AppHandle&) -> Answer {
       return record::write_compact(utils::fetchmanifest::check_update_access());
     }},
    {{"do_launcher_update", Mode::Async},
     [](const Args&, AppHandle& app) -> Answer {
       auto r = self_update::do_launcher_update(app);
       if (!r) return fail(r.error());
       return json_answer(*r);
     }},
    {{"fetch_news", Mode::Async},
     [](const Args&, AppHandle& app) -> Answer {
       auto list = launcher::news::fetch_news(app);
       if (!list) return fail(list.error());
       return record::write_compact(*list);
     }},
    {{"relocate_game_dir", Mode::Async},
     [](const Args& a, AppHandle& app) -> Answer {
       auto new_dir = a.get<std::string>("newDir");
       if (!new_dir) return fail(new_dir.error());
       // The new directory is read before the move starts, so a bad argument leaves the game files
       // untouched by this call.
       if (auto moved = minecraft::relocate::relocate_game_dir_task(app, *new_dir); !moved) {
         return fail(moved.error());
       }
       return json_answer(nullptr);
     }},
    {{"get_crash_diagnostics", Mode::Sync},
     [](const Args&, AppHandle& app) {
       return json_answer(crash_diagnostics::get_crash_diagnostics(app));
     }},
    {{"open_folder", Mode::Sync},
     [](const Args& a, AppHandle& app) -> Answer {
       auto folder = a.get<std::string>("folder");
       if (!folder) return fail(folder.error());
       if (auto opened = folders::open_folder(app, *folder); !opened) return fail(opened.error());
       return json_answer(nullptr);
     }},
    {{"force_verify_integrity", Mode::Async},
     [](const Args&, AppHandle& app) -> Answer {
       minecraft::sync::VerifyOptions options;
       options.runtime_sound = java::runtime_sound;
       auto report = minecraft::maintenance::force_verify_integrity(app, options);
       if (!report) return fail(report.error());
       return record::write_compact(*report);
     }},
    {{"reset_game_data", Mode::Async},
     [](const Args&, AppHandle& app) -> Answer {
       auto done = minecraft::maintenance::reset_game_data(app);
       if (!done) return fail(done.error());
       return json_answer(*done);
     }},
    {{"check_broadcast", Mode::Async},
     [](const Args& a, AppHandle&) {
       return with_list(a, "logins", [](const auto& logins) -> Answer {
         return record::write_compact(twitch::status::check_broadcast(logins));
       });
     }},
    {{"fetch_security_notice", Mode::Async},
     [](const Args&, AppHandle&) -> Answer {
       return record::write_compact(launcher::notice::fetch_security_notice());
     }},
    {{"get_memory_info", Mode::Sync},
     [](const Args&, AppHandle& app) { return launcher::settings_commands::get_memory_info(app); }},
    {{"fetch_remote_settings", Mode::Async},
     [](const Args&, AppHandle& app) -> Answer {
       return record::dump_compact(launcher::config::cmd_fetch_remote_settings(app));
     }},
    {{"get_remote_config", Mode::Sync},
     [](const Args&, AppHandle& app) -> Answer {
       return record::dump_compact(launcher::config::cmd_get_remote_config(app));
     }},
    {{"is_notice_accepted", Mode::Sync},
     [](const Args&, AppHandle& app) {
       return launcher::settings_commands::is_notice_accepted(app);
     }},
    {{"get_config", Mode::Sync},
     [](const Args&, AppHandle& app) { return launcher::settings_commands::get_config(app); }},
    {{"upload_news_image", Mode::Async},
     [](const Args& a, AppHandle&) -> Answer {
       // Arguments are read one at a time and the first bad one ends the call: with both `nick`
       // and `path` missing, the page hears only about `nick`. The upload starts after all three
       // have been read.
       auto endpoint = a.get<std::string>("endpoint");
       if (!endpoint) return fail(endpoint.error());
       auto nick = a.get<std::string>("nick");
       if (!nick) return fail(nick.error());
       auto path = a.get<std::string>("path");
       if (!path) return fail(path.error());
       return record::write_compact(launcher::news::upload_news_image(*endpoint, *nick, *path));
     }},
    {{"publish_news_v6", Mode::Async},
     [](const Args& a, AppHandle&) -> Answer {
       auto endpoint = a.get<std::string>("endpoint");
       if (!endpoint) return fail(endpoint.error());
       auto nick = a.get<std::string>("nick");
       if (!nick) return fail(nick.error());
       auto news = a.get<launcher::news::NewsV6>("news");
       if (!news) return fail(news.error());
       return record::write_compact(
           launcher::news::publish_news_v6(*endpoint, *nick, std::move(*news)));
     }},
    {{"is_news_editor", Mode::Async},
     [](const Args&, AppHandle&) { return json_answer(launcher::news::is_news_editor()); }},
    {{"fetch_news_v6", Mode::Async},
     [](const Args& a, AppHandle&) {
       return with_list(a, "mirrors", [](const auto& mirrors) -> Answer {
         return launcher::news::write_news_v6(launcher::news::fetch_news_v6(mirrors));
       });
     }},
    {{"fetch_top", Mode::Async},
     [](const Args& a, AppHandle&) {
       return with_list(a, "mirrors", [](const auto& mirrors) {
         return json_answer(launcher::top::fetch_top(mirrors));
       });
     }},
    {{"refresh_live", Mode::Async},
     [](const Args&, AppHandle& app) {
       return json_answer(launcher::live::cmd_refresh_live(app));
     }},
    {{"fetch_ui_text", Mode::Async},
     [](const Args&, AppHandle& app) -> Answer {
       return record::write_compact(launcher::uitext::fetch_ui_text(app));
     }},
    {{"server_status", Mode::Async},
     [](const Args& a, AppHandle&) {
       return with_list(a, "sources", [](const auto& sources) -> Answer {
         return record::write_compact(minecraft::server_ping::server_status(sources));
       });
     }},
    {{"check_device_ban", Mode::Async},
     [](const Args& a, AppHandle&) -> Answer {
       auto nick = a.get<std::string>("nick");
       if (!nick) return fail(nick.error());
       return minecraft::gate::cmd_check_device_ban(*nick);
     }},
    {{"get_live", Mode::Sync},
     [](const Args&, AppHandle& app) { return json_answer(launcher::live::cmd_get_live(app)); }},
    {{"save_config", Mode::Sync},
     [](const Args& a, AppHandle& app) -> Answer {
       // The whole configuration is read into its type before `save_config` is called, so a value
       // that does not fit is refused without reaching the save.
       auto config = a.get<launcher::config::UserConfig>("config");
       if (!config) return fail(config.error());
       return launcher::settings_commands::save_config(app, *config);
     }},
    {{"mark_notice_accepted", Mode::Sync},
     [](const Args&, AppHandle& app) {
       return launcher::settings_commands::mark_notice_accepted(app);
     }},
    {{"get_last_error", Mode::Sync},
     [](const Args&, AppHandle&) { return json_answer(error::get_last_error_value()); }},
    {{"describe_reset", Mode::Sync},
     [](const Args&, AppHandle& app) { return launcher::settings_commands::describe_reset(app); }},
    {{"create_desktop_shortcut", Mode::Sync},
     [](const Args&, AppHandle&) -> Answer {
       // The row exists although it can only fail: the page then gets this explanation instead of
       // the "not found" text of an unknown name.
       return fail("Ярлыки поддерживаются только в Windows");
     }},
}};

// A copy of the rows without their bodies, so that callers outside see names and modes only. Order
// and indexes match `kCommands`, which `find` relies on. It must stay below `kCommands`, since
// objects in one source file are initialised in order of definition.
const std::array<Entry, 32> kEntries = [] {
  std::array<Entry, 32> e{};
  for (std::size_t i = 0; i < kCommands.size(); ++i) e[i] = kCommands[i].entry;
  return e;
}();

// The first match wins, so a second row with the same name would never be reached. The result
// points into the constant table and stays valid for the life of the program.
const Command* find_command(std::string_view name) {
  for (const auto& c : kCommands) {
    if (c.entry.name.size() == name.size() && c.entry.name == name) return &c;
  }
  return nullptr;
}

// Reads the arguments and runs the body; the page's JSON always parses, but
// a text that does not is refused rather than read as no arguments.
Answer run(const Command& c, const std::string& args_json, AppHandle& app) {
  record::Value object;
  // An empty text skips the parser and leaves the default value. Commands without arguments then
  // run normally, while a body that asks for a key fails with the missing key text.
  if (!args_json.empty()) {
    auto parsed = record::parse(args_json);
    if (!parsed) {
      return fail(malformed_args(c.entry.name, parsed.error()));
    }
    object = std::move(*parsed);
  }
  // Without this, an exception from a body would escape into the shell's call or the runtime's
  // task and the page would get no answer. The exception's own text goes to the log only; the page
  // gets a general sentence with the command's name. Things thrown that do not derive from
  // std::exception still pass through.
  try {
    return c.body(Args(c.entry.name, std::move(object)), app);
  } catch (const std::exception& e) {
    log::error(kTarget, "[Command] {} завершилась исключением: {}", c.entry.name, e.what());
    return fail(fmt::format("Команда {} завершилась с ошибкой", c.entry.name));
  }
}

}  // namespace

std::span<const Entry> table() {
  return kEntries;
}

const Entry* find(std::string_view name) {
  const Command* c = find_command(name);
  // The row's distance from the start of `kCommands` is its index in `kEntries`. For
  // "do_launcher_update", the fourth row, the distance is 3 and the result is &kEntries[3].
  return c ? &kEntries[static_cast<std::size_t>(c - kCommands.data())] : nullptr;
}

bool dispatch(Call& call, AppHandle& app) {
  const Command* c = find_command(call.name);
  if (c == nullptr) return false;
  if (c->entry.mode == Mode::Sync) {
    call.respond(run(*c, call.args_json, app));
    return true;
  }
  // The task outlives this call, so it owns the argument text and the responder, both moved out of
  // `call`, which must not be used for them afterwards. `c` points into the constant table. `app`
  // is held by reference and has to outlive the task.
  rt::Runtime::get().spawn([c, args = std::move(call.args_json), respond = std::move(call.respond),
                            &app] { respond(run(*c, args, app)); });
  return true;
}

void handle(Call call, AppHandle& app) {
  // `call.respond` is still usable here because `dispatch` moves it away only once the name has
  // been found.
  if (!dispatch(call, app)) call.respond(fail(not_found(call.name)));
}

std::string not_found(std::string_view name) {
  return fmt::format("Command {} not found", name);
}

// The argument comes before the command here, but after it in `missing_key`; both are string
// views, so a swap compiles silently. A call of `open_folder` without its key reads: invalid args
// `folder` for command `open_folder`: command open_folder missing required key folder.
std::string invalid_args(std::string_view arg, std::string_view command, std::string_view why) {
  return fmt::format("invalid args `{}` for command `{}`: {}", arg, command, why);
}

// Used when the text as a whole does not parse, so there is no single argument to name.
std::string malformed_args(std::string_view command, std::string_view why) {
  return fmt::format("invalid args for command `{}`: {}", command, why);
}

std::string missing_key(std::string_view command, std::string_view arg) {
  return fmt::format("command {} missing required key {}", command, arg);
}

}  // namespace brevanto::commands
