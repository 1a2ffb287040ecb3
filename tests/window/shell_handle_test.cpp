// The shell in this process, with a real window: the application handle
// posts window requests and scripts from any thread and the main loop
// carries them out in order; exit ends the loop with its status; the window
// keeps the page from taking file drops; the second-start callback and the
// close handler are called when they should be.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "packed_page.hpp"
#include "shell/shell_impl.hpp"
#include "support/temp_home.hpp"

using namespace brevanto;

namespace {

struct Seen {
  bool window = false, icon = false, no_drop_target = false;
  int second_starts = 0;
  int closes = 0;
  std::string order;  // what the page saw of the posted scripts, in order
  int width = 0, height = 0;
  std::string title;
};

void evaluate(WebKitWebView* view, const char* script, std::function<void(std::string)> done) {
  auto* cb = new std::function<void(std::string)>(std::move(done));
  webkit_web_view_evaluate_javascript(
      view, script, -1, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* f = static_cast<std::function<void(std::string)>*>(data);
        JSCValue* v =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        std::string text;
        if (v) {
          char* s = jsc_value_to_string(v);
          text = s ? s : "";
          g_free(s);
          g_object_unref(v);
        }
        (*f)(text);
        delete f;
      },
      cb);
}

}  // namespace

TEST(ShellHandle, PostsInOrderFromAnyThreadAndExitsWithTheStatus) {
  ASSERT_TRUE(g_getenv("DISPLAY")) << "run under tests/window/in_session.sh";
  test::TempHome home;
  Seen seen;
  shell::Shell* the_shell = nullptr;

  shell::Registrations reg;
  reg.dialog()
      .process()
      .single_instance([&](AppHandle&) { ++seen.second_starts; })
      .opener()
      .commands([](commands::Call&, AppHandle&) { return false; })
      .setup([&](AppHandle& app) {
        auto& impl = dynamic_cast<shell::Shell::Impl&>(app);
        seen.window = app.has_main_window();
        seen.icon = app.has_default_icon();
        seen.no_drop_target = gtk_drag_dest_get_target_list(GTK_WIDGET(impl.view)) == nullptr;
        seen.title = gtk_window_get_title(impl.win);
        g_signal_connect(impl.view, "load-changed",
                         G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer data) {
                           if (e != WEBKIT_LOAD_FINISHED) return;
                           auto* app = static_cast<AppHandle*>(data);
                           // From another thread: each request is posted, none runs there.
                           std::thread([app] {
                             app->eval_script("window.__order = (window.__order || '') + '1';");
                             app->window(WindowOp::Minimize);
                             app->eval_script("window.__order += '2';");
                             app->window(WindowOp::Unminimize);
                             app->window(WindowOp::Show);
                             app->window(WindowOp::Focus);
                             app->eval_script("window.__order += '3';");
                           }).join();
                         }),
                         &app);
      });

  auto context = shell::build_context(page::packed());
  ASSERT_TRUE(context.ok()) << context.error();
  auto built = shell::Shell::build(std::move(reg), std::move(*context), {}, 0, nullptr);
  ASSERT_TRUE(built.ok()) << built.error();
  the_shell = built->get();
  auto& impl = dynamic_cast<shell::Shell::Impl&>(the_shell->handle());

  the_shell->on_close_requested([&] {
    ++seen.closes;
    impl.exit(7);
  });

  // Once the page has run the three scripts, look, start a "second start",
  // then close the window: the close handler ends the loop with 7.
  std::atomic<bool> checked{false};
  g_timeout_add(
      100,
      +[](gpointer data) -> gboolean {
        auto* ctx = static_cast<std::tuple<shell::Shell*, Seen*, std::atomic<bool>*>*>(data);
        auto& [sh, s, done] = *ctx;
        auto& im = dynamic_cast<shell::Shell::Impl&>(sh->handle());
        if (im.view == nullptr || done->load()) return G_SOURCE_CONTINUE;
        evaluate(im.view, "String(window.__order || '')", [sh, s, done, &im](std::string order) {
          if (order != "123" || done->exchange(true)) return;
          s->order = order;
          gtk_window_get_size(im.win, &s->width, &s->height);
          sh->second_start();
          im.post([&im] { gtk_window_close(im.win); });
        });
        return G_SOURCE_CONTINUE;
      },
      new std::tuple<shell::Shell*, Seen*, std::atomic<bool>*>(the_shell, &seen, &checked));

  // A guard so a broken shell cannot hang the suite.
  g_timeout_add_seconds(
      120,
      +[](gpointer app) -> gboolean {
        static_cast<AppHandle*>(app)->exit(99);
        return G_SOURCE_REMOVE;
      },
      &impl);

  int status = the_shell->run();
  EXPECT_EQ(status, 7);
  EXPECT_TRUE(seen.window);
  EXPECT_TRUE(seen.icon);
  EXPECT_TRUE(seen.no_drop_target);
  EXPECT_EQ(seen.title, "Minecraft Brevanto");
  EXPECT_EQ(seen.order, "123");
  EXPECT_EQ(seen.width, 900);
  EXPECT_EQ(seen.height, 600);
  EXPECT_EQ(seen.second_starts, 1);
  EXPECT_EQ(seen.closes, 1);
  EXPECT_FALSE(impl.has_main_window());
}
