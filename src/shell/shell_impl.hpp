// The shell's insides, shared by its modules (window and bridge, facilities).
#pragma once
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "shell/shell.hpp"

namespace brevanto::shell {

inline constexpr std::string_view kTarget = "Brevanto::shell";

// Answers one bridge call; safe to call from any thread, once.
using Reply = std::function<void(commands::Answer)>;

struct Shell::Impl final : AppHandle {
  Registrations reg;
  app::Context ctx;
  Flags flags;
  std::string token;

  GtkApplication* app = nullptr;
  GtkWindow* win = nullptr;
  WebKitWebView* view = nullptr;
  WebKitWebContext* web_context = nullptr;
  WebKitUserContentManager* content = nullptr;
  GdkPixbuf* icon = nullptr;

  std::thread::id main_thread;
  std::atomic<bool> window_alive{false};
  int told_shown = -1;  // what the page last heard through "window-shown"; -1: nothing yet
  std::function<void()> close_handler;
  std::atomic<int> exit_status{0};
  bool activated = false;
  bool handed_over = false;  // another instance runs and was asked to show itself
  bool setup_done = false;
  long next_listener = 1;

  // Work posted from any thread, carried out on the main loop in order.
  std::mutex queue_mu;
  std::deque<std::function<void()>> queue;
  bool drain_scheduled = false;
  void post(std::function<void()> work);
  bool on_main_thread() const { return std::this_thread::get_id() == main_thread; }

  // AppHandle.
  Status emit(std::string_view event, std::string payload_json) override;
  void window(WindowOp op) override;
  void eval_script(std::string script) override;
  void exit(int status) override;
  bool has_main_window() const override { return window_alive.load(); }
  bool has_default_icon() const override { return icon != nullptr; }

  // The window and its view.
  void create_web_context();
  WebKitWebView* make_view(bool automation);
  void show_window(WebKitWebView* view);
  void run_setup();
  void activate();

  // Bridge.
  void on_message(JSCValue* value, WebKitScriptMessageReply* reply);
  void broadcast(const std::string& event, const std::string& payload_json);

  // The system opener (xdg-open), for URLs and folders.
  Status open_with_system(const std::string& target);
};

// Runs a "plugin:<facility>|<command>" call admitted or refused by the
// access table; answers through `reply`.
void run_facility(Shell::Impl& shell, const std::string& command, const nlohmann::json& args,
                  Reply reply);

}  // namespace brevanto::shell
