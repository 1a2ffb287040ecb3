#include "utils/tray.hpp"

#include <dlfcn.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <string>
#include <system_error>
#include <utility>

#include "core/log.hpp"
#include "core/result.hpp"
#include "core/rundir.hpp"

namespace brevanto::utils::tray {
namespace {

constexpr std::string_view kTarget = "Brevanto::utils::tray";
constexpr const char* kNoIcon = "нет иконки приложения";

// The few entry points we use, by their C signatures.
struct Indicator {
  using New = void* (*)(const char* id, const char* icon, int category, const char* theme_path);
  using SetMenu = void (*)(void* ind, GtkMenu* menu);
  using SetStatus = void (*)(void* ind, int status);
  using SetTitle = void (*)(void* ind, const char* title);
  using SetTarget = void (*)(void* ind, GtkWidget* widget);
  New create = nullptr;
  SetMenu set_menu = nullptr;
  SetStatus set_status = nullptr;
  SetTitle set_title = nullptr;
  SetTarget set_secondary_activate_target = nullptr;
};
constexpr int kCategoryApplicationStatus = 0;
constexpr int kStatusActive = 1;

Actions& actions() {
  // Outlives every callback: the icon lives until the process ends.
  static Actions* a = new Actions;
  return *a;
}

template <class F>
bool bind(void* lib, const char* name, F& out, std::string& missing) {
  out = reinterpret_cast<F>(dlsym(lib, name));
  if (!out) missing = name;
  return out != nullptr;
}

Result<Indicator> load() {
  auto found = open_indicator_library(kLibraries);
  if (!found) return fail(found.error());
  void* lib = found->handle;
  const std::string& name = found->name;
  // The library stays loaded with the icon it made.
  Indicator api;
  std::string missing;
  if (!bind(lib, "app_indicator_new_with_path", api.create, missing) ||
      !bind(lib, "app_indicator_set_menu", api.set_menu, missing) ||
      !bind(lib, "app_indicator_set_status", api.set_status, missing) ||
      !bind(lib, "app_indicator_set_title", api.set_title, missing) ||
      !bind(lib, "app_indicator_set_secondary_activate_target", api.set_secondary_activate_target,
            missing)) {
    return fail(name + ": нет функции " + missing);
  }
  return api;
}

struct Item {
  const char* id;  // null: a separator
  const char* label;
};
constexpr Item kItems[] = {
    {"tray_open", "Открыть лаунчер"},
    {"tray_hide", "Свернуть в трей"},
    {nullptr, nullptr},
    {"tray_quit", "Выйти"},
};

void on_activate(GtkMenuItem*, gpointer id) {
  on_menu_item(static_cast<const char*>(id));
}

// Returns the menu (owned) and its "open" item.
std::pair<GtkWidget*, GtkWidget*> build_menu() {
  GtkWidget* menu = gtk_menu_new();
  g_object_ref_sink(menu);
  GtkWidget* open = nullptr;
  for (const Item& item : kItems) {
    GtkWidget* w =
        item.id ? gtk_menu_item_new_with_label(item.label) : gtk_separator_menu_item_new();
    if (item.id) {
      gtk_widget_set_name(w, item.id);
      g_signal_connect(w, "activate", G_CALLBACK(on_activate), const_cast<char*>(item.id));
      if (std::string_view(item.id) == "tray_open") open = w;
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), w);
  }
  gtk_widget_show_all(menu);
  return {menu, open};
}

// The indicator takes an image by file, so an in-memory icon is written to
// the private run-time folder first.
Result<std::filesystem::path> icon_file_of(GdkPixbuf* icon) {
  if (!icon) return fail(kNoIcon);
  auto dir = rundir::private_dir();
  if (!dir) return fail(dir.error());
  auto target = *dir / "brevanto-tray.png";
  auto tmp = *dir / "brevanto-tray.png.tmp";
  GError* err = nullptr;
  if (!gdk_pixbuf_save(icon, tmp.c_str(), "png", &err, nullptr)) {
    std::string msg = err ? err->message : tmp.string();
    g_clear_error(&err);
    return fail(msg);
  }
  std::error_code ec;
  std::filesystem::rename(tmp, target, ec);
  if (ec) return fail(target.string() + ": " + ec.message());
  return target;
}

Status build(const std::function<Result<std::filesystem::path>()>& icon_file) {
  auto [menu, open] = build_menu();
  auto file = icon_file();
  if (!file) {
    g_object_unref(menu);
    return fail(file.error());
  }
  auto api = load();
  if (!api) {
    g_object_unref(menu);
    return fail(api.error());
  }
  // By name within a theme folder: what every tray host understands.
  std::string name = file->stem().string();
  std::string folder = file->parent_path().string();
  // Without a tray host the library falls back to a status icon, and its
  // search for the theme folder among the icon theme's paths only stops at
  // a match: it reads past the end of the list when the folder is not
  // there yet (libayatana-appindicator 0.5.92). Listed beforehand, the
  // folder is found and the search stops inside the list. Can go once the
  // library bounds that search by the list's length.
  gtk_icon_theme_append_search_path(gtk_icon_theme_get_default(), folder.c_str());
  void* indicator =
      api->create("brevanto", name.c_str(), kCategoryApplicationStatus, folder.c_str());
  if (!indicator) {
    g_object_unref(menu);
    return fail("индикатор не создан");
  }
  api->set_title(indicator, "Brevanto");
  api->set_menu(indicator, GTK_MENU(menu));
  api->set_secondary_activate_target(indicator, open);
  api->set_status(indicator, kStatusActive);
  // The indicator holds the menu now, and nobody releases the indicator.
  g_object_unref(menu);
  return {};
}

void install_with(std::function<Result<std::filesystem::path>()> icon_file, Actions a) {
  if (INSTALLED.exchange(true)) return;
  actions() = std::move(a);
  if (auto ok = build(icon_file); !ok) {
    log::warn(kTarget, "[Tray] Значок в трее не создан: {}", ok.error());
  }
}

}  // namespace

Result<Library> open_indicator_library(std::span<const char* const> names) {
  std::string errors;
  for (const char* name : names) {
    if (void* handle = dlopen(name, RTLD_NOW | RTLD_LOCAL)) return Library{handle, name};
    const char* err = dlerror();
    if (!errors.empty()) errors += "; ";
    errors += err ? err : name;
  }
  return fail(errors);
}

void install(GdkPixbuf* icon, Actions a) {
  install_with([icon] { return icon_file_of(icon); }, std::move(a));
}

void install(const std::filesystem::path& icon_file, Actions a) {
  install_with(
      [icon_file]() -> Result<std::filesystem::path> {
        std::error_code ec;
        if (icon_file.empty() || !std::filesystem::is_regular_file(icon_file, ec)) {
          return fail(kNoIcon);
        }
        return std::filesystem::absolute(icon_file);
      },
      std::move(a));
}

void on_menu_item(std::string_view id) {
  const Actions& a = actions();
  const std::function<void()>* act = id == "tray_open"   ? &a.show_window
                                     : id == "tray_hide" ? &a.hide_window
                                     : id == "tray_quit" ? &a.quit
                                                         : nullptr;
  if (act && *act) (*act)();
}

}  // namespace brevanto::utils::tray
