// The shell's own facilities that the page calls as "plugin:<facility>|<cmd>":
// window, app, event, path, opener, dialog and process. Every call passes the
// access table first; admitted commands of facilities the launcher does not
// carry (menus, tray and images from the page) answer that they are not
// available.
#include <unistd.h>
#include <cstdlib>

#include <filesystem>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/paths.hpp"
#include "core/record.hpp"
#include "shell/shell_impl.hpp"

namespace brevanto::shell {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

commands::Answer answer(const json& v) {
  return record::dump_compact(v);
}
// Answers are JSON text, so a command without a result gives the text "null"; an empty string
// would not parse as JSON.
commands::Answer null_answer() {
  return std::string("null");
}

// Arguments that are not an object take the same path as a missing key, because `it` is then the
// end iterator. A value of another type is refused, not converted.
Result<std::string> string_arg(const json& args, std::string_view key) {
  auto it = args.is_object() ? args.find(key) : args.end();
  if (it == args.end() || !it->is_string()) {
    return fail(fmt::format("missing or invalid argument `{}`", key));
  }
  return it->get<std::string>();
}

GdkWindowState window_state(GtkWindow* w) {
  GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(w));
  // A window that is not realized yet has no GdkWindow; it counts as having no state flags, so it
  // reads as neither maximized, minimized nor fullscreen.
  return g ? gdk_window_get_state(g) : static_cast<GdkWindowState>(0);
}

// Runs one window command on the only window. Actions fall through to the null answer at the end,
// while queries return their value from their own branch. A label in the arguments must match the
// window's own; leaving it out is accepted.
commands::Answer window_command(Shell::Impl& s, std::string_view cmd, const json& args) {
  if (args.is_object() && args.contains("label") && args["label"] != s.ctx.window.label) {
    return fail("window not found");
  }
  GtkWindow* w = s.win;
  if (w == nullptr) return fail("window not found");
  // Read before any command acts, so the toggle below decides on the state the window had when the
  // call came in.
  const GdkWindowState state = window_state(w);
  if (cmd == "show") {
    gtk_widget_show(GTK_WIDGET(w));
  } else if (cmd == "hide") {
    gtk_widget_hide(GTK_WIDGET(w));
  } else if (cmd == "minimize") {
    gtk_window_iconify(w);
  } else if (cmd == "maximize") {
    gtk_window_maximize(w);
  } else if (cmd == "unmaximize") {
    gtk_window_unmaximize(w);
  } else if (cmd == "toggle_maximize" || cmd == "internal_toggle_maximize") {
    if (state & GDK_WINDOW_STATE_MAXIMIZED) {
      gtk_window_unmaximize(w);
    } else {
      gtk_window_maximize(w);
    }
  } else if (cmd == "set_focus") {
    gtk_window_present(w);
  } else if (cmd == "close") {
    // Asks for a close as the window manager's button would, so a delete-event handler still gets
    // its say.
    gtk_window_close(w);
  } else if (cmd == "is_maximized") {
    return answer((state & GDK_WINDOW_STATE_MAXIMIZED) != 0);
  } else if (cmd == "is_minimized") {
    return answer((state & GDK_WINDOW_STATE_ICONIFIED) != 0);
  } else if (cmd == "is_fullscreen") {
    return answer((state & GDK_WINDOW_STATE_FULLSCREEN) != 0);
  } else if (cmd == "is_visible") {
    // GTK's gboolean is an int; without the cast the page would get 1 or 0 instead of true or
    // false.
    return answer(static_cast<bool>(gtk_widget_is_visible(GTK_WIDGET(w))));
  } else if (cmd == "is_focused") {
    return answer(static_cast<bool>(gtk_window_is_active(w)));
  } else if (cmd == "is_decorated") {
    return answer(static_cast<bool>(gtk_window_get_decorated(w)));
  } else if (cmd == "is_resizable") {
    return answer(static_cast<bool>(gtk_window_get_resizable(w)));
  } else if (cmd == "is_closable" || cmd == "is_maximizable" || cmd == "is_minimizable" ||
             cmd == "is_enabled") {
    // Fixed answers: GTK is not asked for these.
    return answer(true);
  } else if (cmd == "is_always_on_top") {
    return answer(false);
  } else if (cmd == "title") {
    return answer(gtk_window_get_title(w) ? gtk_window_get_title(w) : "");
  } else if (cmd == "theme") {
    return answer(s.ctx.window.dark_theme ? "dark" : "light");
  } else if (cmd == "scale_factor") {
    return answer(gtk_widget_get_scale_factor(GTK_WIDGET(w)));
  } else if (cmd == "inner_size" || cmd == "outer_size") {
    int width = 0, height = 0;
    gtk_window_get_size(w, &width, &height);
    // GTK measures in logical pixels, and the scale factor turns them into device pixels: 800 by
    // 600 at factor 2 is answered as 1600 by 1200. Positions below are scaled the same way.
    int k = gtk_widget_get_scale_factor(GTK_WIDGET(w));
    return answer(json{{"width", width * k}, {"height", height * k}});
  } else if (cmd == "inner_position" || cmd == "outer_position") {
    int x = 0, y = 0;
    gtk_window_get_position(w, &x, &y);
    int k = gtk_widget_get_scale_factor(GTK_WIDGET(w));
    return answer(json{{"x", x * k}, {"y", y * k}});
  } else if (cmd == "get_all_windows") {
    return answer(json::array({s.ctx.window.label}));
  } else {
    return fail(fmt::format("Command plugin:window|{} is not available in this launcher", cmd));
  }
  return null_answer();
}

// Maps the page's directory names to paths; the "app" names are the same bases with the launcher's
// identifier appended. An unknown name gives nullopt, which path_command turns into an error.
std::optional<fs::path> base_directory(std::string_view name) {
  // An absent base stays absent; appending to an empty path instead would give a relative path
  // made of the identifier alone.
  auto with_id = [](std::optional<fs::path> p) -> std::optional<fs::path> {
    if (!p) return std::nullopt;
    return *p / app::kIdentifier;
  };
  if (name == "home") return paths::home_dir();
  if (name == "config") return paths::config_dir();
  if (name == "data" || name == "localData") return paths::data_dir();
  if (name == "cache") return fs::path(g_get_user_cache_dir());
  if (name == "appConfig") return with_id(paths::config_dir());
  if (name == "appData" || name == "appLocalData") return with_id(paths::data_dir());
  if (name == "appCache") return with_id(fs::path(g_get_user_cache_dir()));
  if (name == "temp") return fs::temp_directory_path();
  return std::nullopt;
}

commands::Answer path_command(std::string_view cmd, const json& args) {
  if (cmd == "resolve_directory") {
    auto dir = string_arg(args, "directory");
    if (!dir) return fail(dir.error());
    auto p = base_directory(*dir);
    if (!p) return fail(fmt::format("unknown directory {}", *dir));
    return answer(p->string());
  }
  if (cmd == "join" || cmd == "resolve") {
    if (!args.is_object() || !args.contains("paths") || !args["paths"].is_array()) {
      return fail("missing or invalid argument `paths`");
    }
    fs::path out;
    for (const auto& part : args["paths"]) {
      if (!part.is_string()) return fail("missing or invalid argument `paths`");
      // An absolute part replaces what was joined so far: "/srv" and "mods" give "/srv/mods", but
      // "/srv" and "/opt" give "/opt".
      out /= part.get<std::string>();
    }
    // Relative input is taken from the process's working directory. Normalising works on the text
    // alone, so "/a/b/../c" becomes "/a/c" even where b is a symbolic link.
    if (cmd == "resolve") out = fs::absolute(out).lexically_normal();
    return answer(out.string());
  }
  // Every command from here on needs `path`, so a call without it fails on the argument before its
  // name is looked at.
  auto path = string_arg(args, "path");
  if (!path) return fail(path.error());
  fs::path p(*path);
  if (cmd == "basename") return answer(p.filename().string());
  if (cmd == "dirname") return answer(p.parent_path().string());
  if (cmd == "extname") {
    auto ext = p.extension().string();
    // The page expects no dot: "mod.tar.gz" gives "gz". A name such as ".profile" has no extension
    // in std::filesystem, and the empty text must not reach substr(1), which would throw.
    return answer(ext.empty() ? ext : ext.substr(1));
  }
  if (cmd == "is_absolute") return answer(p.is_absolute());
  if (cmd == "normalize") return answer(p.lexically_normal().string());
  return fail(fmt::format("Command plugin:path|{} is not available in this launcher", cmd));
}

// What an open chooser needs to answer later, after file_dialog has returned. It is made there on
// the heap and deleted by the response handler.
struct DialogJob {
  GtkFileChooserNative* chooser;
  bool multiple;
  Reply reply;
};

void on_chooser_response(GtkNativeDialog* dialog, int response, gpointer data) {
  auto* job = static_cast<DialogJob*>(data);
  // Stays null unless the user accepts, so cancelling is a successful answer of null and not an
  // error.
  json result = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    json list = json::array();
    for (GSList* f = files; f; f = f->next) {
      // The JSON value copies the name, so GLib's string can be freed on the next line; the list
      // nodes are freed separately after the loop.
      list.push_back(static_cast<char*>(f->data));
      g_free(f->data);
    }
    g_slist_free(files);
    // The shape follows the request, not the number chosen: with `multiple` a single file still
    // comes as an array of one.
    if (job->multiple) {
      result = list;
    } else if (!list.empty()) {
      result = list[0];
    }
  }
  job->reply(answer(result));
  // gtk_file_chooser_native_new hands its caller a full reference, not a floating one, so it is
  // dropped here. The job goes last, since the lines above still read it.
  g_object_unref(job->chooser);
  delete job;
}

// Shows the chooser and returns at once; the reply is moved into the job and called from
// on_chooser_response when the user is done.
void file_dialog(Shell::Impl& s, bool save, const json& args, Reply reply) {
#ifdef BREVANTO_TEST_HOOKS
  // The window tests cannot click in a native chooser: they name its answer,
  // a path or "cancel", in the environment.
  if (const char* canned = std::getenv("BREVANTO_TEST_DIALOG_ANSWER"); canned && *canned) {
    std::string chosen = canned;
    return reply(chosen == "cancel" ? null_answer() : answer(json(chosen)));
  }
#endif
  const json options = args.is_object() && args.contains("options") && args["options"].is_object()
                           ? args["options"]
                           : json::object();
  // An option of another type counts as absent, the same as an empty one.
  auto text = [&](const char* key) -> std::string {
    return options.contains(key) && options[key].is_string() ? options[key].get<std::string>() : "";
  };
  const bool directory = options.value("directory", false);
  const bool multiple = options.value("multiple", false);
  // Saving takes precedence: `directory` has no effect on a save dialog.
  GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                            : GTK_FILE_CHOOSER_ACTION_OPEN;
  std::string title = text("title");
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      title.empty() ? nullptr : title.c_str(), s.win, action, nullptr, nullptr);
  // GTK does not allow several files in save mode, so the request is dropped there.
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), multiple && !save);
  if (std::string start = text("defaultPath"); !start.empty()) {
    if (fs::is_directory(start)) {
      gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), start.c_str());
    } else {
      gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(chooser), start.c_str());
    }
  }
  if (options.contains("filters") && options["filters"].is_array()) {
    for (const auto& f : options["filters"]) {
      if (!f.is_object()) continue;
      GtkFileFilter* filter = gtk_file_filter_new();
      if (f.contains("name") && f["name"].is_string()) {
        gtk_file_filter_set_name(filter, f["name"].get<std::string>().c_str());
      }
      if (f.contains("extensions") && f["extensions"].is_array()) {
        for (const auto& e : f["extensions"]) {
          if (e.is_string()) {
            // Extensions come without a dot: "zip" becomes the pattern "*.zip".
            gtk_file_filter_add_pattern(filter, ("*." + e.get<std::string>()).c_str());
          }
        }
      }
      // The chooser takes over the filter's floating reference, so there is nothing to release
      // here.
      gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);
    }
  }
  // Ownership of the job passes to the signal handler, which must run once for it to be freed; the
  // chooser pointer in it carries our reference.
  auto* job = new DialogJob{chooser, multiple, std::move(reply)};
  g_signal_connect(chooser, "response", G_CALLBACK(on_chooser_response), job);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

// Asks with a modal GTK dialog and waits for the answer. "message" has one OK button and answers
// null, "ask" has Yes and No, and any other name gets OK and Cancel; the last two answer with a
// boolean.
commands::Answer message_dialog(Shell::Impl& s, std::string_view cmd, const json& args) {
  auto message = string_arg(args, "message");
  if (!message) return fail(message.error());
  std::string title = args.contains("title") && args["title"].is_string()
                          ? args["title"].get<std::string>()
                          : s.ctx.window.title;
  GtkButtonsType buttons = cmd == "message" ? GTK_BUTTONS_OK
                           : cmd == "ask"   ? GTK_BUTTONS_YES_NO
                                            : GTK_BUTTONS_OK_CANCEL;
  GtkMessageType type = GTK_MESSAGE_INFO;
  std::string kind =
      args.contains("kind") && args["kind"].is_string() ? args["kind"].get<std::string>() : "";
  if (kind == "warning") type = GTK_MESSAGE_WARNING;
  if (kind == "error") type = GTK_MESSAGE_ERROR;
  // A question without a stated kind shows the question icon; a kind other than "warning" or
  // "error" leaves the information icon.
  if (cmd != "message" && kind.empty()) type = GTK_MESSAGE_QUESTION;
  // The text goes in as an argument of "%s", so percent signs in the page's message are shown and
  // not read as a format.
  GtkWidget* d = gtk_message_dialog_new(
      s.win, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
      buttons, "%s", message->c_str());
  gtk_window_set_title(GTK_WINDOW(d), title.c_str());
  // Runs a nested main loop, so other callbacks, further page calls among them, can run before
  // this line returns.
  int response = gtk_dialog_run(GTK_DIALOG(d));
  gtk_widget_destroy(d);
  if (cmd == "message") return null_answer();
  // Closing the dialog by its frame or with Escape gives neither response and so counts as no.
  return answer(response == GTK_RESPONSE_YES || response == GTK_RESPONSE_OK);
}

}  // namespace

// Entry point for plugin calls: asks for admission, splits the command and hands it to its
// facility. Each path must call `reply` once, for the page's promise waits on it. A command that
// its branch does not know, or whose facility is not registered, falls through to the refusal at
// the end.
void run_facility(Shell::Impl& s, const std::string& command, const json& args, Reply reply) {
  const char* uri = s.view ? webkit_web_view_get_uri(s.view) : nullptr;
  std::string origin = std::string(app::kOrigin);
  if (uri == nullptr || !std::string_view(uri).starts_with(origin)) origin.clear();
  // Comes before any parsing of the command or its arguments. The admission is kept because
  // open_url checks its address against it further down.
  auto admission = s.ctx.admit(command, s.ctx.window.label, origin);
  if (!admission) {
    log::warn(kTarget, "[Shell] {}", admission.error());
    return reply(fail(admission.error()));
  }
  const auto bar = command.find('|');
  // Skips the seven characters of "plugin:". In "plugin:window|show" the bar is at 13, so the
  // facility is the 6 characters "window" and the command is "show".
  const std::string facility = command.substr(7, bar - 7);
  const std::string cmd = command.substr(bar + 1);

  if (facility == "window") return reply(window_command(s, cmd, args));
  if (facility == "app") {
    if (cmd == "version") return reply(answer(app::kVersionText));
    if (cmd == "name") return reply(answer(app::kProductName));
    if (cmd == "identifier") return reply(answer(app::kIdentifier));
    if (cmd == "shell_version") {
      // These functions report the WebKit library loaded at run time, which can differ from the
      // headers the launcher was built with.
      return reply(answer(fmt::format("{}.{}.{}", webkit_get_major_version(),
                                      webkit_get_minor_version(), webkit_get_micro_version())));
    }
    if (cmd == "bundle_type" || cmd == "register_listener" || cmd == "remove_listener") {
      return reply(null_answer());
    }
  }
  if (facility == "event") {
    // Only a fresh id is handed out; the handler itself lives in the page's bridge script. That is
    // why unlisten has nothing to remove here.
    if (cmd == "listen") return reply(answer(s.next_listener++));
    if (cmd == "unlisten") return reply(null_answer());
    if (cmd == "emit" || cmd == "emit_to") {
      auto event = string_arg(args, "event");
      if (!event) return reply(fail(event.error()));
      // A missing payload becomes the JSON text null, and invalid UTF-8 is replaced, where the
      // default dump would throw.
      s.broadcast(*event, args.contains("payload")
                              ? args["payload"].dump(-1, ' ', false, json::error_handler_t::replace)
                              : "null");
      return reply(null_answer());
    }
  }
  if (facility == "path") return reply(path_command(cmd, args));
  if (facility == "opener" && s.reg.opener_) {
    if (cmd == "open_url") {
      auto url = string_arg(args, "url");
      if (!url) return reply(fail(url.error()));
      // Admission covered the command; this second check covers the address it is to open.
      if (!app::url_allowed(*admission, *url)) return reply(fail(app::url_refused(*url)));
      auto opened = s.open_with_system(*url);
      return reply(opened ? null_answer() : commands::Answer(fail(opened.error())));
    }
    if (cmd == "reveal_item_in_dir") {
      auto path = string_arg(args, "path");
      if (!path) return reply(fail(path.error()));
      // Opens the folder that holds the item, without selecting it: "/srv/mods/a.zip" opens
      // "/srv/mods".
      auto opened = s.open_with_system(fs::path(*path).parent_path().string());
      return reply(opened ? null_answer() : commands::Answer(fail(opened.error())));
    }
  }
  if (facility == "dialog" && s.reg.dialog_) {
    if (cmd == "open" || cmd == "save")
      return file_dialog(s, cmd == "save", args, std::move(reply));
    return reply(message_dialog(s, cmd, args));
  }
  if (facility == "process" && s.reg.process_) {
    if (cmd == "exit") {
      // A missing or non-integer code means a normal exit with 0.
      int code = args.is_object() && args.contains("code") && args["code"].is_number_integer()
                     ? args["code"].get<int>()
                     : 0;
      // Answers first, so the page's call is settled before the exit begins.
      reply(null_answer());
      s.exit(code);
      return;
    }
    if (cmd == "restart") {
      auto exe = paths::current_exe();
      if (!exe) return reply(fail("the launcher's own file cannot be found"));
      std::string program = exe->string();
      // The new copy waits for this one to end instead of handing over to
      // it as a second start, which would leave no launcher at all.
      std::string predecessor = fmt::format("--updated-from={}", ::getpid());
      // GLib needs a null-terminated array and takes it as char**, hence the cast. The pointers
      // borrow from the two strings above, which must live until the spawn call returns.
      const char* argv[] = {program.c_str(), predecessor.c_str(), nullptr};
      GError* error = nullptr;
      if (!g_spawn_async(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_DEFAULT, nullptr,
                         nullptr, nullptr, &error)) {
        // The message is copied before g_clear_error frees it. This launcher keeps running after a
        // failed start; only a successful one leads to the exit below.
        std::string why = error ? error->message : "spawn failed";
        g_clear_error(&error);
        return reply(fail(why));
      }
      reply(null_answer());
      s.exit(0);
      return;
    }
  }
  reply(fail(fmt::format("Command {} is not available in this launcher", command)));
}

}  // namespace brevanto::shell
