// The shell in this process with the real page and bridge: arguments that
// do not read (nested without end, a lone surrogate) are answered as the
// named command's malformed arguments and the shell answers on; the page's
// restart starts a new copy that waits for this one to end.
//
// The new copy is this program (the shell starts its own executable): as
// the restart's child it writes its first argument down and ends.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "packed_page.hpp"
#include "shell/bridge_script.hpp"
#include "shell/shell_impl.hpp"
#include "support/temp_home.hpp"

using namespace brevanto;
using namespace std::chrono_literals;

namespace {

constexpr const char* kRecordEnv = "BREVANTO_TEST_RESTART_RECORD";

// Every answer on a line of its own: "ok <value>" or "error <text>".
constexpr std::string_view kCalls = R"js(
  const bridge = window.__BREVANTO_INTERNALS__;
  const channel = window.webkit.messageHandlers["@CHANNEL@"];
  const deep = (n) => { let v = 0; for (let i = 0; i < n; i++) v = [v]; return v; };
  const answer = (p) => p.then((v) => "ok " + JSON.stringify(v), (e) => "error " + String(e));
  const post = (text) => channel.postMessage(text).then(
      (r) => (r.ok ? "ok " + JSON.stringify(r.v) : "error " + r.e), (e) => "rejected " + e);
  const raw = (token, depth) =>
      '{"t":"' + token + '","c":"save_config","a":' + "[".repeat(depth) + "]".repeat(depth) + "}";
  const out = [];
  out.push(await answer(bridge.invoke("save_config", { config: deep(5000) })));
  out.push(await answer(bridge.invoke("save_config", { config: { username: "\ud800" } })));
  out.push(await post(raw("@TOKEN@", 100000)));
  out.push(await post(raw("guess", 100000)));
  out.push(await answer(bridge.invoke("plugin:app|version")));
  return out.join("\n");
)js";

std::string replaced(std::string s, std::string_view what, std::string_view with) {
  for (auto at = s.find(what); at != std::string::npos; at = s.find(what, at + with.size())) {
    s.replace(at, what.size(), with);
  }
  return s;
}

struct PageRun {
  shell::Shell::Impl* impl = nullptr;
  std::string answers;
  bool asked = false;
};

void call_page(PageRun* run) {
  std::string body = replaced(replaced(std::string(kCalls), "@CHANNEL@", shell::kChannel),
                              "@TOKEN@", run->impl->token);
  webkit_web_view_call_async_javascript_function(
      run->impl->view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* run = static_cast<PageRun*>(data);
        GError* error = nullptr;
        JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                            result, &error);
        if (v) {
          char* s = jsc_value_to_string(v);
          run->answers = s ? s : "";
          g_free(s);
          g_object_unref(v);
        } else {
          run->answers = std::string("script failed: ") + (error ? error->message : "?");
          g_clear_error(&error);
        }
        // Then the restart; the loop ends once it has answered.
        run->impl->eval_script("window.__BREVANTO_INTERNALS__.invoke('plugin:process|restart');");
      },
      run);
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

}  // namespace

TEST(ShellBridge, MalformedArgumentsAreAnsweredAndTheRestartWaitsForThisProcess) {
  ASSERT_TRUE(g_getenv("DISPLAY")) << "run under tests/window/in_session.sh";
  test::TempHome home;
  const auto record = home.home() / "restarted.txt";
  test::ScopedEnv record_env(kRecordEnv, record.string());
  PageRun run;

  shell::Registrations reg;
  reg.dialog().process().opener().commands([](commands::Call&, AppHandle&) { return false; });
  reg.setup([&run](AppHandle& app) {
    run.impl = &dynamic_cast<shell::Shell::Impl&>(app);
    g_signal_connect(run.impl->view, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer data) {
                       auto* run = static_cast<PageRun*>(data);
                       if (e != WEBKIT_LOAD_FINISHED || run->asked) return;
                       run->asked = true;
                       call_page(run);
                     }),
                     &run);
  });

  auto context = shell::build_context(page::packed());
  ASSERT_TRUE(context.ok()) << context.error();
  auto built = shell::Shell::build(std::move(reg), std::move(*context), {}, 0, nullptr);
  ASSERT_TRUE(built.ok()) << built.error();
  auto& impl = dynamic_cast<shell::Shell::Impl&>((*built)->handle());
  // A guard so a broken shell cannot hang the suite.
  g_timeout_add_seconds(
      120,
      +[](gpointer app) -> gboolean {
        static_cast<AppHandle*>(app)->exit(99);
        return G_SOURCE_REMOVE;
      },
      &impl);

  EXPECT_EQ((*built)->run(), 0);

  auto got = lines(run.answers);
  ASSERT_EQ(got.size(), 5u) << run.answers;
  const std::string malformed = "error invalid args for command `save_config`: ";
  EXPECT_TRUE(got[0].starts_with(malformed + "recursion limit exceeded")) << got[0];
  EXPECT_TRUE(got[1].starts_with(malformed)) << got[1];
  EXPECT_NE(got[1].find("surrogate"), std::string::npos) << got[1];
  EXPECT_TRUE(got[2].starts_with(malformed + "recursion limit exceeded")) << got[2];
  EXPECT_EQ(got[3], "error Command save_config not allowed from this frame");
  EXPECT_EQ(got[4], "ok \"7.0.0\"");

  // The new copy was told to wait for this process.
  std::string restarted;
  for (auto until = std::chrono::steady_clock::now() + 60s;
       restarted.empty() && std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(50ms)) {
    std::ifstream in(record);
    std::getline(in, restarted);
  }
  EXPECT_EQ(restarted, "--updated-from=" + std::to_string(::getpid()));
}

int main(int argc, char** argv) {
  // Started by the restart (the test sets the variable for its children):
  // a copy of the launcher, not another run of the test.
  if (const char* file = std::getenv(kRecordEnv)) {
    std::ofstream(std::string(file) + ".tmp") << (argc >= 2 ? argv[1] : "(no arguments)") << "\n";
    std::filesystem::rename(std::string(file) + ".tmp", file);
    return 0;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
