/*
 * Sends calls through the command dispatcher and checks the answers the page would get, as JSON or
 * as failure text. Each one goes through call(), which passes a name, argument text and a reply
 * callback to the dispatcher and then waits on a future. The outcome keeps the thread that
 * answered, which tells a command answered inside the dispatcher from one finished on another
 * thread. Tests that store settings or open folders create a temporary home before their first
 * call.
 */
#include "commands.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <set>
#include <thread>

#include "support/fake_app.hpp"
#include "support/temp_home.hpp"

using namespace brevanto;
using namespace std::chrono_literals;

namespace {

struct Outcome {
  // True only if the answer was there when the dispatcher returned and was given on the calling
  // thread.
  bool answered_inline = false;
  bool ok = false;
  std::string text;  // the JSON answer or the failure text
  std::thread::id thread;
};

// Runs one call through the dispatcher and waits for its answer.
Outcome call(std::string name, std::string args = "{}") {
  test::FakeApp app;
  // A promise cannot be copied; holding it by shared pointer keeps the callback copyable and the
  // promise alive as long as the callback exists.
  auto promise = std::make_shared<std::promise<Outcome>>();
  auto fut = promise->get_future();
  commands::Call c{std::move(name), std::move(args), [promise](commands::Answer a) {
                     Outcome o;
                     o.ok = a.ok();
                     o.text = a.ok() ? a.value() : a.error();
                     // Read inside the callback, so this is the thread that answers and not the
                     // one that waits.
                     o.thread = std::this_thread::get_id();
                     // A second answer to the same call would make set_value throw: a command has
                     // to answer once.
                     promise->set_value(std::move(o));
                   }};
  commands::handle(std::move(c), app);
  // Must be taken before the long wait, after which the future is ready in either mode.
  bool inline_answer = fut.wait_for(0s) == std::future_status::ready;
  // Wide: an async command may run into its own network bounds (20 s for the gate).
  EXPECT_EQ(fut.wait_for(60s), std::future_status::ready);
  Outcome o = fut.get();
  // Readiness alone is not enough: a quick task on another thread may have answered before the
  // check above, so the thread has to match too.
  o.answered_inline = inline_answer && o.thread == std::this_thread::get_id();
  return o;
}

}  // namespace

TEST(Commands, TableHasEveryCommandOnceWithItsMode) {
  const std::set<std::string_view> sync = {
      "get_live",        "save_config",       "mark_notice_accepted",
      "get_last_error",  "describe_reset",    "create_desktop_shortcut",
      "get_config",      "open_folder",       "get_crash_diagnostics",
      "get_memory_info", "get_remote_config", "is_notice_accepted"};
  std::set<std::string_view> names;
  for (const auto& e : commands::table()) {
    names.insert(e.name);
    // Works in both directions: a command on the list must be Sync, and one that is not must have
    // another mode.
    EXPECT_EQ(e.mode == commands::Mode::Sync, sync.contains(e.name)) << e.name;
    // Compares addresses, not names. If two entries shared a name, find could return only one of
    // them and the check would fail for the other.
    EXPECT_EQ(commands::find(e.name), &e);
  }
  EXPECT_EQ(names.size(), 32u);
}

TEST(Commands, OnlyExactNamesAreTaken) {
  // Case, a trailing space and the empty name all count as different names, and a plugin command
  // is unknown to this table.
  for (std::string name :
       {"no_such_command", "Start_Game", "START_GAME", "start_game ", "", "plugin:window|show"}) {
    auto o = call(name);
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.text, "Command " + name + " not found");
    // An unknown name has no mode to go by; its refusal comes on the calling thread.
    EXPECT_TRUE(o.answered_inline);
  }
}

TEST(Commands, ArgumentsAreCheckedBeforeTheBody) {
  struct Case {
    const char* name;
    const char* args;
    const char* text;
  };
  // A wrong type and a missing key have different wordings. A null folder is a wrong type, not a
  // missing key; a bad list element is reported under the argument that holds it; and new_dir does
  // not count as newDir, so that key is reported missing.
  const Case cases[] = {
      {"save_config", R"({"config":5})",
       "invalid args `config` for command `save_config`: invalid type: integer `5`, expected "
       "struct UserConfig"},
      {"save_config", "{}",
       "invalid args `config` for command `save_config`: command save_config missing required "
       "key config"},
      {"open_folder", R"({"folder":null})",
       "invalid args `folder` for command `open_folder`: invalid type: null, expected a string"},
      {"fetch_top", R"({"mirrors":["a",1]})",
       "invalid args `mirrors` for command `fetch_top`: invalid type: integer `1`, expected a "
       "string"},
      {"server_status", R"({"sources":"a"})",
       "invalid args `sources` for command `server_status`: invalid type: string \"a\", expected "
       "a sequence"},
      {"upload_news_image", R"({"endpoint":"e","nick":"n"})",
       "invalid args `path` for command `upload_news_image`: command upload_news_image missing "
       "required key path"},
      {"publish_news_v6", R"({"endpoint":"e","nick":"n"})",
       "invalid args `news` for command `publish_news_v6`: command publish_news_v6 missing "
       "required key news"},
      {"relocate_game_dir", R"({"new_dir":"/x"})",
       "invalid args `newDir` for command `relocate_game_dir`: command relocate_game_dir missing "
       "required key newDir"},
  };
  for (const auto& c : cases) {
    // No temporary home is set up here, because each case is meant to end while its arguments are
    // read.
    auto o = call(c.name, c.args);
    EXPECT_FALSE(o.ok) << c.name;
    EXPECT_EQ(o.text, c.text);
  }
}

TEST(Commands, SyncCommandsAnswerInlineAndAsyncOnesOnTheRuntime) {
  auto shortcut = call("create_desktop_shortcut");
  EXPECT_TRUE(shortcut.answered_inline);
  EXPECT_FALSE(shortcut.ok);
  // This is the answer on a platform other than Windows: the command exists everywhere but fails
  // with a text for the player.
  EXPECT_EQ(shortcut.text, "Ярлыки поддерживаются только в Windows");

  auto last = call("get_last_error");
  EXPECT_TRUE(last.answered_inline);
  EXPECT_TRUE(last.ok);
  // Answers are JSON text, so an empty string arrives as two quotes.
  EXPECT_EQ(last.text, "\"\"");

  auto ban = call("check_device_ban", R"({"nick":"Steve"})");
  EXPECT_NE(ban.thread, std::this_thread::get_id());
  // No session service answers here: no known ban.
  EXPECT_TRUE(ban.ok);
  EXPECT_EQ(ban.text, "null");

  // An async command's argument error comes from its task as well.
  auto bad = call("check_device_ban", R"({"nick":7})");
  // Unlike an unknown name, a bad argument of an async command is not answered on the calling
  // thread.
  EXPECT_NE(bad.thread, std::this_thread::get_id());
  EXPECT_EQ(bad.text,
            "invalid args `nick` for command `check_device_ban`: invalid type: integer `7`, "
            "expected a string");
}

TEST(Commands, ArgumentsThatAreNotAnObjectCountAsNone) {
  // A command without arguments succeeds whatever it is given, while the next one reports its key
  // as missing and not the whole value as a wrong type.
  EXPECT_EQ(call("get_last_error", "[1,2]").text, "\"\"");
  EXPECT_EQ(call("open_folder", "\"x\"").text,
            "invalid args `folder` for command `open_folder`: command open_folder missing "
            "required key folder");
}

TEST(Commands, SettingsBodiesAreWired) {
  // Has to exist before the first save. Each call makes its own FakeApp, so what get_config
  // returns below must have been kept outside that object.
  test::TempHome home;
  auto saved =
      call("save_config",
           R"({"config":{"username":"Steve","memory_mb":4096,"width":1280,"height":720}})");
  ASSERT_TRUE(saved.ok) << saved.text;
  // A command with no value to return answers with JSON null.
  EXPECT_EQ(saved.text, "null");
  auto config = call("get_config");
  ASSERT_TRUE(config.ok) << config.text;
  // Only fragments are compared, which leaves room for other settings but relies on there being no
  // space after the colon.
  EXPECT_NE(config.text.find("\"username\":\"Steve\""), std::string::npos) << config.text;
  EXPECT_NE(config.text.find("\"width\":1280"), std::string::npos) << config.text;
  // The record reader's own texts reach the page through the shell's wording.
  auto bad = call("save_config", R"({"config":{"username":5}})");
  // The value at fault is the username, yet the text names the whole argument, config.
  EXPECT_EQ(bad.text,
            "invalid args `config` for command `save_config`: invalid type: integer `5`, expected "
            "a string");
}

TEST(Commands, OpenFolderIsWired) {
  test::TempHome home;
  // The body's own refusal reaches the page unchanged.
  auto refused = call("open_folder", R"({"folder":"../mods"})");
  EXPECT_TRUE(refused.answered_inline);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.text, "Эту папку открыть нельзя");
  // An accepted name whose folder is absent from the fresh home gets a text of its own, different
  // from the refusal above.
  auto missing = call("open_folder", R"({"folder":"saves"})");
  EXPECT_EQ(missing.text, "Папки ещё нет: игра не установлена");
}
