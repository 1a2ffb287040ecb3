#include "utils/tray.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "core/log.hpp"
#include "support/desktop/session.hpp"

using namespace std::chrono_literals;
using namespace brevanto::test::desktop;
namespace tray = brevanto::utils::tray;

namespace {

GdkPixbuf* test_icon() {
  GdkPixbuf* p = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 32, 32);
  gdk_pixbuf_fill(p, 0x3366ccff);
  return p;
}

void say(const char* line) {
  std::puts(line);
  std::fflush(stdout);
}

// One program start as far as the tray goes. Icon: "pixbuf" (in memory),
// "file:<png>" or "none"; it then runs its main loop for `seconds`.
int tray_driver(std::string_view icon, int seconds) {
  if (!gtk_init_check(nullptr, nullptr)) {
    say("NO DISPLAY");
    return 4;
  }
  brevanto::log::set_capture([](brevanto::log::Level, std::string_view, std::string_view m) {
    std::printf("LOG %.*s\n", static_cast<int>(m.size()), m.data());
    std::fflush(stdout);
  });
  tray::Actions actions{[] { say("SHOW"); }, [] { say("HIDE"); }, [] { say("QUIT"); }};
  if (icon == "pixbuf") {
    GdkPixbuf* p = test_icon();
    tray::install(p, actions);
    g_object_unref(p);
  } else if (icon.substr(0, 5) == "file:") {
    tray::install(std::filesystem::path(icon.substr(5)), actions);
  } else {
    tray::install(nullptr, actions);
  }
  // A second installation is a no-op.
  tray::install(nullptr, actions);
  say(tray::INSTALLED ? "INSTALLED" : "NOT INSTALLED");
  g_timeout_add_seconds(
      static_cast<guint>(seconds), [](gpointer) { return gtk_main_quit(), G_SOURCE_REMOVE; },
      nullptr);
  gtk_main();
  say("DONE");
  return 0;
}

constexpr std::string_view kWarn = "LOG [Tray] Значок в трее не создан: ";

class Tray : public ::testing::Test {
 protected:
  std::map<std::string, std::string> env(const PrivateBus* bus) {
    std::map<std::string, std::string> e{{"DISPLAY", x.display()},
                                         {"XDG_RUNTIME_DIR", runtime.path().string()}};
    e["DBUS_SESSION_BUS_ADDRESS"] =
        bus ? bus->address() : "unix:path=" + (runtime.path() / "no-bus").string();
    return e;
  }
  XServer x;
  TempDir runtime;
};

}  // namespace

TEST_F(Tray, RegistersWithATrayHostAsBrevantoAndItsMenuActs) {
  std::unique_ptr<PrivateBus> bus;
  std::unique_ptr<FakeStatusNotifierWatcher> watcher;
  std::unique_ptr<Driver> app;
  // Under heavy parallel load the indicator library's own connection to the
  // private bus now and then fails before it registers (GLib then asserts
  // on the missing connection), at times twice in a row. That is the test
  // bus, not the tray: such a start is tried again on a bus of its own, up
  // to three times, and anything else fails at once.
  for (int attempt = 0; attempt < 3; ++attempt) {
    app.reset();
    watcher.reset();
    bus = std::make_unique<PrivateBus>();
    watcher = std::make_unique<FakeStatusNotifierWatcher>(bus->address());
    app = std::make_unique<Driver>(std::vector<std::string>{"--tray-driver", "pixbuf", "60"},
                                   env(bus.get()));
    if (watcher->wait_for_item(20s) ||
        app->output().find("G_IS_DBUS_CONNECTION") == std::string::npos) {
      break;
    }
  }
  FakeStatusNotifierWatcher& host = *watcher;
  ASSERT_TRUE(host.wait_for_item(0s)) << app->output();
  EXPECT_EQ(host.item_property("Id"), std::optional<std::string>("brevanto"));
  EXPECT_EQ(host.item_property("Title"), std::optional<std::string>("Brevanto"));
  EXPECT_EQ(host.item_property("Status"), std::optional<std::string>("Active"));
  EXPECT_EQ(host.item_property("IconName"), std::optional<std::string>("brevanto-tray"));

  ASSERT_TRUE(host.click_menu_item("Свернуть в трей"));
  EXPECT_TRUE(app->wait_for_output("HIDE", 10s)) << app->output();
  ASSERT_TRUE(host.click_menu_item("Открыть лаунчер"));
  EXPECT_TRUE(app->wait_for_output("SHOW", 10s)) << app->output();
  ASSERT_TRUE(host.click_menu_item("Выйти"));
  EXPECT_TRUE(app->wait_for_output("QUIT", 10s)) << app->output();
  EXPECT_EQ(app->output().find(kWarn), std::string::npos) << app->output();
}

TEST_F(Tray, WithoutATrayHostOrABusTheProgramRunsOn) {
  // The icon file as the application would have it on disk.
  auto png = runtime.path() / "icon.png";
  GdkPixbuf* p = test_icon();
  ASSERT_TRUE(gdk_pixbuf_save(p, png.c_str(), "png", nullptr, nullptr));
  g_object_unref(p);

  PrivateBus bus;  // no watcher on it
  for (const PrivateBus* b : std::vector<const PrivateBus*>{&bus, nullptr}) {
    Driver app({"--tray-driver", "file:" + png.string(), "1"}, env(b));
    EXPECT_EQ(app.wait(30s), std::optional<int>(0)) << app.output();
    EXPECT_NE(app.output().find("INSTALLED\n"), std::string::npos) << app.output();
    EXPECT_NE(app.output().find("DONE"), std::string::npos) << app.output();
    EXPECT_EQ(app.output().find(kWarn), std::string::npos) << app.output();
  }
}

TEST_F(Tray, WithoutAnIconTheWarningIsLoggedAndTheProgramRunsOn) {
  PrivateBus bus;
  FakeStatusNotifierWatcher host(bus.address());
  Driver app({"--tray-driver", "none", "1"}, env(&bus));
  EXPECT_EQ(app.wait(30s), std::optional<int>(0)) << app.output();
  EXPECT_NE(app.output().find(std::string(kWarn) + "нет иконки приложения\n"), std::string::npos)
      << app.output();
  // Logged once: the second installation did nothing.
  auto out = app.output();
  EXPECT_EQ(out.find(kWarn), out.rfind(kWarn));
  EXPECT_NE(out.find("INSTALLED\n"), std::string::npos) << out;
  EXPECT_FALSE(host.wait_for_item(500ms));
}

// A system with only the original indicator library gets its tray icon too.
// (Debian's Ayatana package also installs the original's name.)
TEST(TrayLibrary, TheOriginalIndicatorLibraryServesWhenTheAyatanaOneIsMissing) {
  EXPECT_EQ(std::string_view(tray::kLibraries[0]), "libayatana-appindicator3.so.1");
  EXPECT_EQ(std::string_view(tray::kLibraries[1]), "libappindicator3.so.1");
  const char* const fallback[] = {"libbrevanto-no-such-indicator.so.1", tray::kLibraries[1]};
  auto lib = tray::open_indicator_library(fallback);
  ASSERT_TRUE(lib) << lib.error();
  EXPECT_EQ(lib->name, "libappindicator3.so.1");
  EXPECT_NE(dlsym(lib->handle, "app_indicator_new_with_path"), nullptr);

  const char* const none[] = {"libbrevanto-no-such-a.so.1", "libbrevanto-no-such-b.so.1"};
  auto missing = tray::open_indicator_library(none);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("libbrevanto-no-such-a.so.1"), std::string::npos)
      << missing.error();
  EXPECT_NE(missing.error().find("libbrevanto-no-such-b.so.1"), std::string::npos)
      << missing.error();
}

int main(int argc, char** argv) {
  if (argc >= 4 && std::string_view(argv[1]) == "--tray-driver") {
    return tray_driver(argv[2], std::atoi(argv[3]));
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
