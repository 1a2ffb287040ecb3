/*
 * Runs the launcher's GTK window and its WebKit view. build() prepares the application object, the
 * web context and the bridge script, or finds that another instance is already primary; run() then
 * enters the loop, where activation makes the window. Page calls arrive through the script message
 * signal, are checked for origin and secret, and go to a facility or the dispatcher, whose answer
 * returns through a one-time Reply. Work from other threads passes through one locked queue
 * drained on the main loop, so posted steps must expect the window and the view to be gone.
 */
#include "shell/shell.hpp"

#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>

#include <fmt/format.h>
#include <libsoup/soup.h>

#include "core/log.hpp"
#include "core/paths.hpp"
#include "packed_page.hpp"
#include "shell/activation_time.hpp"
#include "shell/bridge_script.hpp"
#include "shell/message.hpp"
#include "shell/shell_impl.hpp"
#include "shell/single_instance.hpp"

namespace brevanto::shell {
namespace {

// 8 << 20 is 8388608 bytes, or 8 MiB; build_context() gives it to its thread explicitly, so the
// stack does not depend on the process's limits.
constexpr std::size_t kContextStack = 8u << 20;

// Built from the same kOrigin that same_origin() compares with. A start address from any other
// base would be refused by serve_request() and by the response check in on_decide_policy().
std::string start_page() {
  return fmt::format("{}/index.html", app::kOrigin);
}

// "scheme://host[:port]" of an address; empty when it has none.
std::string origin_of(std::string_view uri) {
  auto scheme_end = uri.find("://");
  if (scheme_end == std::string_view::npos) return {};
  auto host_end = uri.find_first_of("/?#", scheme_end + 3);
  return std::string(uri.substr(0, host_end));
}

// The whole origin has to match, byte for byte: a longer host that merely begins like ours
// differs, and so does another case or an added port. Null counts as foreign.
bool same_origin(const char* uri) {
  return uri != nullptr && origin_of(uri) == app::kOrigin;
}

bool starts_with_any(std::string_view s, std::initializer_list<std::string_view> prefixes) {
  for (auto p : prefixes) {
    if (s.size() >= p.size() && g_ascii_strncasecmp(s.data(), p.data(), p.size()) == 0) return true;
  }
  return false;
}

// Narrower than the list used for new windows: a failed main-frame load of a mail or phone address
// is not passed to the system opener.
bool web_address(std::string_view uri) {
  return starts_with_any(uri, {"http://", "https://"});
}

// Compares without leaking where the first difference is.
bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  // Each differing byte leaves bits in diff that later bytes cannot clear: 'a' ^ 'b' is 3, and
  // OR-ing zeros after it keeps 3. The loop therefore runs to the end whatever it meets.
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// Each nonce is padded to 16 hex digits, so leading zeros are kept. The result goes into the
// bridge script and is compared in on_message().
std::string make_token() {
  return fmt::format("{:016x}{:016x}", page::random_nonce(), page::random_nonce());
}

// Indent -1 gives one compact line. With the replace handler, bytes that are not valid UTF-8
// become the replacement character; the default handler would throw out of whichever callback is
// running.
std::string dump(const nlohmann::json& j) {
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// --- Custom scheme: the packed page ---------------------------------------

void serve_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<Shell::Impl*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  // WebKit keeps what it needs of the error, so it is freed here. Each refusal finishes the
  // request, and the caller must return at once: a request is finished only once.
  auto refuse = [&](const std::string& why) {
    GError* e = g_error_new_literal(g_quark_from_static_string("brevanto-page"), 404, why.c_str());
    webkit_uri_scheme_request_finish_error(request, e);
    g_error_free(e);
  };
  // The scheme handler is called for any host under the scheme, so the host is checked here before
  // the path is looked up.
  if (!same_origin(uri)) return refuse("unknown page host");
  auto r = page::serve(*self->ctx.page, path ? path : "/", self->ctx.policy);
  if (!r) {
    log::error(kTarget, "[Shell] Страница не отдана ({}): {}", path ? path : "/", r.error());
    return refuse(r.error());
  }
  // The body moves into the stream: no copy of large assets.
  auto* body = new std::string(std::move(r->body));
  // The bytes object owns the heap string through its free function: data points into the string,
  // while the pointer handed to that function is the string itself. The string must not be changed
  // after this, or data could dangle.
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  // The size above is read from the bytes object because r->body has already been moved from.
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  std::string type(r->media_type);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  if (r->policy)
    soup_message_headers_append(headers, "Content-Security-Policy", r->policy->c_str());
  // The response takes over the headers, so they are not released below. The response, the stream
  // and the bytes each keep their own references to what they use, and the three local ones are
  // dropped after the request is finished.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// --- Navigation ------------------------------------------------------------

// New windows never open as web views: web, mail and phone addresses go to
// the system opener, anything else is dropped.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  auto* self = static_cast<Shell::Impl*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri && starts_with_any(uri, {"http://", "https://", "mailto:", "tel:"})) {
      (void)self->open_with_system(uri);
    }
    // The decision is ignored whether or not the opener took the address; TRUE tells WebKit that
    // it has been settled here.
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // A main-frame document from another origin never replaces the page.
    auto* resp = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(resp));
    // Subresources and framed documents pass through to the default. A null address counts as
    // foreign and is refused; the refusal then shows up as a failed load in on_load_failed().
    if (webkit_response_policy_decision_is_main_frame_main_resource(resp) && !same_origin(uri)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  // FALSE leaves the decision to WebKit's default, which is how ordinary navigation inside the
  // page goes on.
  return FALSE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_FINISHED) log::debug(kTarget, "[Shell] Страница загружена");
}

// The web view cannot tell a main-frame navigation from a framed one before
// it is answered, so the main frame is held at two later points: a response
// from another origin is refused (above), and a load that fails, offline or
// by that refusal, leaves the page as it was, with no error page. Web
// addresses go to the system opener instead.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError*, gpointer data) {
  // For our own page FALSE lets WebKit show its error page, so a missing page stays visible. For
  // other addresses the TRUE below suppresses that page and keeps the current one.
  if (same_origin(uri)) return FALSE;
  auto* self = static_cast<Shell::Impl*>(data);
  std::string target = uri ? uri : "";
  log::warn(kTarget, "[Shell] Переход главного окна на {} отклонён", target);
  if (web_address(target)) (void)self->open_with_system(target);
  return TRUE;
}

// Returning null tells WebKit that no view was made, so the script that asked for a window gets
// none. The address is filtered by the same prefixes as in on_decide_policy().
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  auto* self = static_cast<Shell::Impl*>(data);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (uri && starts_with_any(uri, {"http://", "https://", "mailto:", "tel:"})) {
    (void)self->open_with_system(uri);
  }
  return nullptr;
}

// alert and confirm become native dialogs.
gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
  auto* self = static_cast<Shell::Impl*>(data);
  auto type = webkit_script_dialog_get_dialog_type(dialog);
  // Prompts and the question before leaving a page fall through to WebKit's own handling.
  if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
  // The page's text is passed as an argument to "%s", never as the format, so a message such as
  // "100%d" is shown as written.
  GtkWidget* d = gtk_message_dialog_new(
      self->win, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      type == WEBKIT_SCRIPT_DIALOG_ALERT ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION,
      type == WEBKIT_SCRIPT_DIALOG_ALERT ? GTK_BUTTONS_OK : GTK_BUTTONS_OK_CANCEL, "%s",
      webkit_script_dialog_get_message(dialog));
  gtk_window_set_title(GTK_WINDOW(d), self->ctx.window.title.c_str());
  // This runs a nested main loop and returns when the dialog is answered, so timers, events and
  // other sources may run meanwhile.
  int answer = gtk_dialog_run(GTK_DIALOG(d));
  gtk_widget_destroy(d);
  if (type == WEBKIT_SCRIPT_DIALOG_CONFIRM) {
    // Closing the dialog without a button gives a response other than OK, which the page sees as
    // false, the same as Cancel.
    webkit_script_dialog_confirm_set_confirmed(dialog, answer == GTK_RESPONSE_OK);
  }
  return TRUE;
}

// The page asked to close its window. Destroying the widget directly sends no "delete-event", so
// close_handler does not run on this path; on_destroy() still clears the pointers.
void on_view_close(WebKitWebView*, gpointer data) {
  auto* self = static_cast<Shell::Impl*>(data);
  if (self->win) gtk_widget_destroy(GTK_WIDGET(self->win));
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  // Never cancelled: a handler ends the process itself; without one the
  // window goes and with it the loop.
  auto* self = static_cast<Shell::Impl*>(data);
  if (self->close_handler) self->close_handler();
  return FALSE;
}

// Tells the page whether its window is on the screen, so that its endless
// animations rest while it is minimized or hidden to the tray. Whether the
// web engine counts the document of a minimized window as hidden depends on
// its version and the window manager; the window's own state does not.
void tell_shown(Shell::Impl* self) {
  if (!self->win) return;
  GtkWidget* w = GTK_WIDGET(self->win);
  // Before the widget is realized there is no GdkWindow; the state is then empty and the mapped
  // flag alone decides.
  GdkWindow* gdk = gtk_widget_get_window(w);
  const auto state = gdk ? gdk_window_get_state(gdk) : GdkWindowState{};
  const int shown = gtk_widget_get_mapped(w) &&
                    (state & (GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_WITHDRAWN)) == 0;
  // State events also come for focus or maximizing, so only a change is sent. Minimizing gives 0
  // and emits "false"; a focus event that follows gives 0 again and emits nothing.
  if (shown == self->told_shown) return;
  self->told_shown = shown;
  (void)self->emit("window-shown", shown ? "true" : "false");
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState*, gpointer data) {
  tell_shown(static_cast<Shell::Impl*>(data));
  return FALSE;
}

// Hiding to the tray unmaps the window, so map and unmap events are followed as well as state
// events. FALSE lets the other handlers see the event.
gboolean on_map_change(GtkWidget*, GdkEvent*, gpointer data) {
  tell_shown(static_cast<Shell::Impl*>(data));
  return FALSE;
}

// Work already in the queue may run after this. Clearing win and view is what makes the checks in
// emit(), window() and eval_script() drop it instead of touching destroyed widgets.
void on_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<Shell::Impl*>(data);
  self->window_alive = false;
  self->win = nullptr;
  self->view = nullptr;
}

// TRUE says that the reply will be given here, possibly later; on_message() takes its own
// reference so that the reply outlives this call.
gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer data) {
  static_cast<Shell::Impl*>(data)->on_message(value, reply);
  return TRUE;
}

// --- Automation ------------------------------------------------------------

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
  auto* self = static_cast<Shell::Impl*>(data);
  // While a view exists, a further request from the driver gets that same view and no second
  // window.
  if (self->view != nullptr) return self->view;
  WebKitWebView* view = self->make_view(true);
  self->show_window(view);
  self->run_setup();
  // Pairs with the hold taken in activate(). It comes after show_window(), because by then the
  // window belongs to the application and keeps the loop alive; released earlier, the loop could
  // end.
  g_application_release(G_APPLICATION(self->app));
  return view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, std::string(app::kProductName).c_str());
  auto* self = static_cast<Shell::Impl*>(data);
  webkit_application_info_set_version(info, self->ctx.version.major, self->ctx.version.minor,
                                      self->ctx.version.patch);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  // The view is made only when the driver asks this session for it, so the handler has to be
  // connected while the session is starting.
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), data);
}

void on_activate(GApplication*, gpointer data) {
  static_cast<Shell::Impl*>(data)->activate();
}

// Window tests drive the one instance that a later start hands over to.
bool driven_instance_is_unique() {
#ifdef BREVANTO_TEST_HOOKS
  const char* v = std::getenv("BREVANTO_TEST_AUTOMATION_UNIQUE");
  return v != nullptr && *v == '1';
#else
  return false;
#endif
}

// Runs on the main loop as one idle source per batch and empties the queue in the order of the
// posts, including work added while it runs.
gboolean drain(gpointer data) {
  auto* self = static_cast<Shell::Impl*>(data);
  for (;;) {
    std::function<void()> work;
    {
      std::lock_guard lock(self->queue_mu);
      if (self->queue.empty()) {
        // Cleared under the same lock as the emptiness test. A concurrent post() either adds its
        // work before the test, and it is run here, or finds the flag false and schedules a new
        // source; nothing is left waiting.
        self->drain_scheduled = false;
        return G_SOURCE_REMOVE;
      }
      work = std::move(self->queue.front());
      self->queue.pop_front();
    }
    // Called with the lock released, so the work may itself call post(): drain_scheduled is still
    // true, no second source is added, and the next turn of this loop picks the new item up.
    work();
  }
}

void* context_thread(void* arg) {
  auto* job = static_cast<std::pair<const page::Table*, std::optional<Result<app::Context>>>*>(arg);
  // An exception must not leave a thread's start function, as that would end the process; it
  // becomes a failed result, which build_context() returns.
  try {
    job->second = app::build(*job->first);
  } catch (const std::exception& e) {
    job->second = fail(e.what());
  }
  return nullptr;
}

}  // namespace

// --- Registrations ----------------------------------------------------------

Registrations& Registrations::dialog() {
  // Read in make_view(): without this flag the "script-dialog" signal is not connected, and alert
  // and confirm stay with WebKit.
  dialog_ = true;
  return *this;
}
Registrations& Registrations::process() {
  process_ = true;
  return *this;
}
// The hook runs in the instance that is already up, not in the new start. It is reached from a
// later activation, from the single-instance callback and from second_start().
Registrations& Registrations::single_instance(Hook on_second_start) {
  single_instance_ = true;
  on_second_start_ = std::move(on_second_start);
  return *this;
}
// Handed to bridge_script() when the web context is created, so it has to be set before build().
Registrations& Registrations::opener() {
  opener_ = true;
  return *this;
}
// The dispatcher returns false for a name it does not know; on_message() then answers that the
// command was not found, as it does when no dispatcher is set.
Registrations& Registrations::commands(Dispatcher dispatcher) {
  dispatcher_ = std::move(dispatcher);
  return *this;
}
// Called once, after the window and the view exist, whether they came from activation or from the
// automation driver.
Registrations& Registrations::setup(Hook hook) {
  setup_ = std::move(hook);
  return *this;
}

Flags parse_flags(int argc, char** argv) {
  // Starts at 1 to skip the program name. Other arguments are passed over without an error.
  Flags f;
  for (int i = 1; i < argc; ++i) {
    if (argv[i] != nullptr && std::strcmp(argv[i], "--automation") == 0) f.automation = true;
  }
  return f;
}

Result<app::Context> build_context(const page::Table& page) {
  // Lives on this stack and is shared with the thread by address; the join below has to come
  // before the result is read and before this function returns.
  std::pair<const page::Table*, std::optional<Result<app::Context>>> job{&page, std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, context_thread, &job);
  pthread_attr_destroy(&attr);
  // pthread_create returns the error number itself and does not report through errno, so rc goes
  // to strerror.
  if (rc != 0) return fail(fmt::format("cannot start the context thread: {}", std::strerror(rc)));
  pthread_join(thread, nullptr);
  if (!job.second) return fail("the context thread gave nothing");
  return std::move(*job.second);
}

// --- The handle --------------------------------------------------------------

void Shell::Impl::post(std::function<void()> work) {
  // Callable from any thread. Only the post that finds no drain pending adds a source, so a burst
  // of a hundred posts costs one source. The source holds a plain pointer to this object, which
  // must outlive it.
  std::lock_guard lock(queue_mu);
  queue.push_back(std::move(work));
  if (!drain_scheduled) {
    drain_scheduled = true;
    // Default priority, above the usual idle one, keeps posted work from waiting behind redraws.
    g_idle_add_full(G_PRIORITY_DEFAULT, drain, this, nullptr);
  }
}

Status Shell::Impl::emit(std::string_view event, std::string payload_json) {
  // With exceptions turned off, bad JSON comes back as a discarded value. The script is then built
  // from the reparsed value, so only well-formed JSON reaches it.
  auto payload = nlohmann::json::parse(payload_json, nullptr, false);
  if (payload.is_discarded()) return fail(fmt::format("event {} has no valid JSON payload", event));
  post([this, script = emit_script(event, dump(payload))] {
    if (view) {
      webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                          nullptr, nullptr);
    }
  });
  // Success means queued, not delivered: if the view is gone when the work runs, the event is
  // dropped. Events posted from one thread keep their order.
  return {};
}

void Shell::Impl::broadcast(const std::string& event, const std::string& payload_json) {
  (void)emit(event, payload_json);
}

void Shell::Impl::window(WindowOp op) {
  post([this, op] {
    // Tested when the work runs, not when it is posted, since the window may be destroyed in
    // between.
    if (!win) return;
    switch (op) {
      case WindowOp::Unminimize:
        gtk_window_deiconify(win);
        break;
      case WindowOp::Show:
        // Back on the screen (also from the tray's hide) and above the others.
        gtk_widget_show(GTK_WIDGET(win));
        gtk_window_present(win);
        break;
      case WindowOp::Focus:
        // A request that comes from another start carries no user time of
        // ours; a fresh server time keeps the window manager from taking
        // it for focus stealing.
        gtk_window_present_with_time(win, activation_time(win));
        if (view) gtk_widget_grab_focus(GTK_WIDGET(view));
        break;
      case WindowOp::Minimize:
        gtk_window_iconify(win);
        break;
      case WindowOp::Maximize:
        gtk_window_maximize(win);
        break;
      case WindowOp::Hide:
        gtk_widget_hide(GTK_WIDGET(win));
        break;
    }
  });
}

// Shares the queue with emit(), so a script posted after an event is also started after it.
void Shell::Impl::eval_script(std::string script) {
  post([this, script = std::move(script)] {
    if (view) {
      webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                          nullptr, nullptr);
    }
  });
}

void Shell::Impl::exit(int status) {
  // Kept at once: the loop may also end on its own before the quit runs.
  exit_status = status;
  // Queued behind earlier posts, so events emitted before exit() are handed to the view first.
  post([this] { g_application_quit(G_APPLICATION(app)); });
}

Status Shell::Impl::open_with_system(const std::string& target) {
  // An argument vector, never a shell line: the address cannot become a command.
  const char* argv[] = {"xdg-open", target.c_str(), nullptr};
  GError* error = nullptr;
  // Returns once the opener has been started. A missing program is reported here, but the opener's
  // own later failure is not seen. GLib reaps the child, as no flag asks to keep it.
  if (!g_spawn_async(nullptr, const_cast<char**>(argv), nullptr,
                     static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL |
                                              G_SPAWN_STDERR_TO_DEV_NULL),
                     nullptr, nullptr, nullptr, &error)) {
    std::string why = error ? error->message : "xdg-open";
    g_clear_error(&error);
    log::warn(kTarget, "[Shell] Не удалось открыть {}: {}", target, why);
    return fail(why);
  }
  return {};
}

// --- Window and view -----------------------------------------------------------

void Shell::Impl::create_web_context() {
  // With no data directory known, the base falls back to the current directory, still under a
  // folder of our identifier.
  auto base = paths::data_dir().value_or(std::filesystem::path(".")) / app::kIdentifier;
  auto cache = std::filesystem::path(g_get_user_cache_dir()) / app::kIdentifier;
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", base.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  web_context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  if (flags.automation) {
    webkit_web_context_set_automation_allowed(web_context, TRUE);
    g_signal_connect(web_context, "automation-started", G_CALLBACK(on_automation_started), this);
  }
  std::string scheme(app::kScheme);
  // Has to be registered before show_window() loads the start page. The handler gets this object
  // as a plain pointer with no destroy function, so it stays owned by Shell.
  webkit_web_context_register_uri_scheme(web_context, scheme.c_str(), serve_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

  content = webkit_user_content_manager_new();
  std::string channel(kChannel);
  // The signal detail connected below must be this same channel name, or page messages would not
  // reach on_script_message().
  webkit_user_content_manager_register_script_message_handler_with_reply(content, channel.c_str(),
                                                                         nullptr);
  g_signal_connect(content, ("script-message-with-reply-received::" + channel).c_str(),
                   G_CALLBACK(on_script_message), this);
  std::string source = bridge_script(token, reg.opener_);
  // Injected at document start, so the bridge is there before the page's own scripts run, and into
  // the top frame only: framed documents do not receive the script or the secret in it.
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

WebKitWebView* Shell::Impl::make_view(bool automation) {
  // These three properties can be set only at construction, so create_web_context() must have run
  // first. The new view has a floating reference, which the container takes over in show_window().
  auto* v = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                         "user-content-manager", content,
                                         "is-controlled-by-automation", automation, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(v);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  g_signal_connect(v, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(v, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(v, "load-failed", G_CALLBACK(on_load_failed), this);
  g_signal_connect(v, "create", G_CALLBACK(on_create), this);
  g_signal_connect(v, "close", G_CALLBACK(on_view_close), this);
  if (reg.dialog_) g_signal_connect(v, "script-dialog", G_CALLBACK(on_script_dialog), this);
  view = v;
  return v;
}

void Shell::Impl::show_window(WebKitWebView* v) {
  const auto& w = ctx.window;
  // Creating the window for the application also keeps the loop running until the window is
  // destroyed.
  GtkWidget* widget = gtk_application_window_new(app);
  win = GTK_WINDOW(widget);
  gtk_widget_set_name(widget, w.label.c_str());
  gtk_window_set_title(win, w.title.c_str());
  gtk_window_set_default_size(win, w.width, w.height);
  GdkGeometry limits{};
  limits.min_width = w.min_width;
  limits.min_height = w.min_height;
  limits.max_width = w.max_width;
  limits.max_height = w.max_height;
  gtk_window_set_geometry_hints(win, nullptr, &limits,
                                static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
  gtk_window_set_resizable(win, w.resizable);
  gtk_window_set_decorated(win, w.decorations);
  if (icon) gtk_window_set_icon(win, icon);
  // Connected before the window is shown, so the first map event already reaches tell_shown().
  g_signal_connect(widget, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(widget, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(widget, "window-state-event", G_CALLBACK(on_window_state), this);
  g_signal_connect(widget, "map-event", G_CALLBACK(on_map_change), this);
  g_signal_connect(widget, "unmap-event", G_CALLBACK(on_map_change), this);
  gtk_container_add(GTK_CONTAINER(widget), GTK_WIDGET(v));
  // The page takes no file drops: the web view is no drop target.
  if (w.drops_to_shell) gtk_drag_dest_unset(GTK_WIDGET(v));
  webkit_web_view_load_uri(v, start_page().c_str());
  gtk_widget_show_all(widget);
  if (w.focused) gtk_window_present(win);
  window_alive = true;
}

void Shell::Impl::run_setup() {
  if (setup_done) return;
  // Set before the hook is called, so a hook that leads back here does not run a second time.
  setup_done = true;
  if (reg.setup_) reg.setup_(*this);
}

// The first activation builds the window; every later one only calls the second-start hook. Under
// automation the first one merely holds the loop, and on_automation_create_view() does the rest.
void Shell::Impl::activate() {
  if (activated) {
    // Another start of the program handed over to this one.
    if (reg.on_second_start_) reg.on_second_start_(*this);
    return;
  }
  activated = true;
  if (flags.automation) {
    // The window comes when the driver asks for its view; hold the loop until then.
    g_application_hold(G_APPLICATION(app));
    return;
  }
  show_window(make_view(false));
  run_setup();
}

void Shell::Impl::on_message(JSCValue* value, WebKitScriptMessageReply* raw_reply) {
  // The reply and the script context are referenced because the answer may come after this handler
  // returns. Both references are dropped in deliver, so a Reply has to be called once for them to
  // be released.
  auto* reply_ref = webkit_script_message_reply_ref(raw_reply);
  auto* js = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  // Shared by all copies of the Reply: the first call flips it and answers, later ones return at
  // once. WebKit accepts only one answer per message.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  Reply reply = [this, reply_ref, js, answered](commands::Answer answer) {
    if (answered->exchange(true)) return;
    // A value is already JSON text and is pasted as it is, while an error is plain text and is
    // quoted by dump(). The value 5 gives {"ok":true,"v":5}; the error no gives
    // {"ok":false,"e":"no"}.
    std::string text = answer.ok() ? "{\"ok\":true,\"v\":" + answer.value() + "}"
                                   : "{\"ok\":false,\"e\":" + dump(answer.error()) + "}";
    auto deliver = [reply_ref, js, text = std::move(text)] {
      JSCValue* v = jsc_value_new_from_json(js, text.c_str());
      if (v != nullptr) {
        webkit_script_message_reply_return_value(reply_ref, v);
        g_object_unref(v);
      } else {
        webkit_script_message_reply_return_error_message(reply_ref, "malformed answer");
      }
      webkit_script_message_reply_unref(reply_ref);
      g_object_unref(js);
    };
    // The script engine and the reply are touched only on the main thread; an answer from a worker
    // goes through the queue.
    if (on_main_thread()) {
      deliver();
    } else {
      post(std::move(deliver));
    }
  };

  Message message;
  // Anything but a string leaves the message empty, without a token, and it is refused below.
  if (jsc_value_is_string(value)) {
    char* s = jsc_value_to_string(value);
    message = read_message(s);
    g_free(s);
  }
  const std::string& name = message.command;
  // Both tests have to pass: the view must be showing our origin at this moment, and the message
  // must carry the secret given to the bridge script.
  const bool from_page = view != nullptr && same_origin(webkit_web_view_get_uri(view));
  const bool with_secret = message.token && same_secret(*message.token, token);
  if (!from_page || !with_secret) {
    log::warn(kTarget, "[Shell] Вызов {} не со страницы лаунчера отклонён", name);
    // Sent before the name is looked up, so a refused call gets the same answer whether or not the
    // command exists.
    reply(fail(fmt::format("Command {} not allowed from this frame", name)));
    return;
  }
  if (!message.args) {
    // Answered as the table would answer the call: the name first.
    const bool known = name.starts_with("plugin:") || commands::find(name) != nullptr;
    reply(fail(known ? message.args.error() : commands::not_found(name)));
    return;
  }
  const nlohmann::json& args = *message.args;
  // Names with this prefix go to the built-in facilities and never reach the dispatcher, so a
  // command of that form in the dispatcher's table would not be called.
  if (name.starts_with("plugin:")) {
    run_facility(*this, name, args, std::move(reply));
    return;
  }
  // The call gets a copy of the reply, and the original stays for the not-found answer on the next
  // line. If the dispatcher has answered and still returns false, the shared flag drops the second
  // answer.
  commands::Call call{name, dump(args), reply};
  if (!reg.dispatcher_ || !reg.dispatcher_(call, *this)) reply(fail(commands::not_found(name)));
}

// --- Shell ---------------------------------------------------------------------

Shell::Shell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Each pointer is tested because build() also returns a Shell for a start that hands over, before
// the web context, the content manager and the icon are made.
Shell::~Shell() {
  if (impl_->content) g_object_unref(impl_->content);
  if (impl_->web_context) g_object_unref(impl_->web_context);
  if (impl_->icon) g_object_unref(impl_->icon);
  if (impl_->app) g_object_unref(impl_->app);
}

Result<std::unique_ptr<Shell>> Shell::build(Registrations registrations, app::Context context,
                                            Flags flags, int, char**) {
  auto impl = std::make_unique<Impl>();
  impl->reg = std::move(registrations);
  impl->ctx = std::move(context);
  impl->flags = flags;
  impl->token = make_token();
  // Answers and handler changes compare against this thread, so build() must be called on the
  // thread that will call run().
  impl->main_thread = std::this_thread::get_id();

  // Without a display GTK would end the process from inside the application's
  // start-up; find out here and fail like any other build failure.
  if (!gtk_init_check(nullptr, nullptr)) {
    return fail("cannot open the display (is DISPLAY set?)");
  }

  // A driven instance must never hand over to a running one.
  const bool unique =
      impl->reg.single_instance_ && (!flags.automation || driven_instance_is_unique());
  std::string id(app::kIdentifier);
  impl->app = gtk_application_new(id.c_str(),
                                  unique ? G_APPLICATION_DEFAULT_FLAGS : G_APPLICATION_NON_UNIQUE);
  // The plain pointer stays valid when impl moves into the Shell: moving a unique_ptr does not
  // move the object it owns.
  g_signal_connect(impl->app, "activate", G_CALLBACK(on_activate), impl.get());
  GError* error = nullptr;
  // Registering now, ahead of run(), tells whether another instance is primary before any web
  // context is created.
  if (!g_application_register(G_APPLICATION(impl->app), nullptr, &error)) {
    std::string why = error ? error->message : "registration failed";
    g_clear_error(&error);
    return fail(fmt::format("the application cannot be registered: {}", why));
  }
  if (g_application_get_is_remote(G_APPLICATION(impl->app))) {
    log::info(kTarget, "[Shell] Лаунчер уже запущен, передаём управление ему");
    // Still a success: run() on this Shell makes GApplication pass the activation to the primary,
    // which sees it in activate().
    return std::unique_ptr<Shell>(new Shell(std::move(impl)));
  }
  // Without a session bus GApplication makes every start a primary; the
  // lock and socket in the private run-time folder decide then.
  if (unique) {
    Impl* self = impl.get();
    if (!single_instance::try_become_primary([self] {
          if (self->reg.on_second_start_) self->reg.on_second_start_(*self);
        })) {
      // The other instance has been told already; run() sees this flag and returns 0 without
      // entering the loop.
      impl->handed_over = true;
      return std::unique_ptr<Shell>(new Shell(std::move(impl)));
    }
  }

  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme",
               impl->ctx.window.dark_theme, nullptr);
  auto pixels = app::window_icon_rgba();
  // 32 by 32 pixels of four bytes each: a row is 32 * 4 = 128 bytes. The pixbuf refers to these
  // bytes without copying them, and no free function is given.
  impl->icon = gdk_pixbuf_new_from_data(pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4,
                                        nullptr, nullptr);
  impl->create_web_context();
  return std::unique_ptr<Shell>(new Shell(std::move(impl)));
}

int Shell::run() {
  if (impl_->handed_over) return 0;
  // Our own flags were read already; GApplication sees only the program name.
  char* argv0[] = {const_cast<char*>("Brevanto"), nullptr};
  int status = g_application_run(G_APPLICATION(impl_->app), 1, argv0);
  // A failure of the loop itself takes precedence; the status given to exit() counts only when the
  // loop ended with 0.
  return status != 0 ? status : impl_->exit_status.load();
}

AppHandle& Shell::handle() {
  return *impl_;
}

void Shell::on_close_requested(std::function<void()> handler) {
  // close_handler is read by on_delete() on the main thread without a lock, so it is also changed
  // only there. From another thread the change is queued, and a close that comes before it runs
  // still meets the old handler.
  if (impl_->on_main_thread()) {
    impl_->close_handler = std::move(handler);
  } else {
    impl_->post([this, h = std::move(handler)]() mutable { impl_->close_handler = std::move(h); });
  }
}

// Gives another thread the same effect as a later activation: the hook runs on the main loop,
// where it may use the window.
void Shell::second_start() {
  impl_->post([this] {
    if (impl_->reg.on_second_start_) impl_->reg.on_second_start_(*impl_);
  });
}

// Borrowed: the Shell keeps the reference and drops it in its destructor, so a caller that needs
// the icon longer takes its own.
GdkPixbuf* Shell::default_icon() const {
  return impl_->icon;
}

}  // namespace brevanto::shell
