// GLib's records (GTK, GIO, WebKit and the rest write through it) in the
// launcher's log: under the launcher's filter, with a target for each domain.
#include "shell/library_log.hpp"

#include <glib-object.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/log.hpp"
#include "support/log_lines.hpp"
#include "support/temp_home.hpp"

namespace {

namespace log = brevanto::log;
using brevanto::shell::library_target;

// The log file is new for each test because dir belongs to the fixture object, while the writer
// and the filter belong to the process and carry over between tests.
class LibraryLog : public ::testing::Test {
 protected:
  // GLib takes one writer per process.
  static void SetUpTestSuite() { brevanto::shell::forward_library_logs(); }

  // A failed open is fatal here, so googletest skips the test body instead of comparing against a
  // file that was not opened.
  void SetUp() override { ASSERT_TRUE(log::open(dir / "launcher.log").ok()); }
  void TearDown() override { log::set_filter({}); }

  void filter(const char* text) {
    // Any piece the parser reports fails the test, so a mistyped directive cannot pass for a
    // filter that merely drops records.
    log::set_filter(log::parse_filter(text, [](auto piece, auto) { ADD_FAILURE() << piece; }));
  }

  // "<level> <target>: <message>" of every line written.
  std::vector<std::string> written() {
    // Records may still be waiting to be written, so they are flushed before the file is read
    // back.
    log::flush();
    std::vector<std::string> out;
    for (const auto& l : brevanto::test::read_log(dir / "launcher.log")) {
      // The level keeps its padding to five characters, hence the leading space in " WARN" and "
      // INFO" below.
      out.push_back(l.level + " " + l.target + ": " + l.message);
    }
    return out;
  }

  brevanto::test::TempDir dir;
};

TEST_F(LibraryLog, TheDefaultFilterTakesInWarningsAndMessagesOfEveryDomain) {
  filter("");
  g_log("GLib-GIO", G_LOG_LEVEL_WARNING, "no such interface %s", "org.example");
  g_log("WebKit", G_LOG_LEVEL_MESSAGE, "two\nlines\n");
  g_log(nullptr, G_LOG_LEVEL_INFO, "without a domain");
  g_log("Gtk", G_LOG_LEVEL_DEBUG, "below the filter");
  // A real library's own record: GObject's check of its argument.
  g_object_unref(nullptr);
  // Comparing the whole list also proves the Gtk debug record absent. MESSAGE arrives as INFO,
  // GObject's critical as ERROR, and "two\nlines\n" as one line: the inner break becomes a space,
  // the last one goes.
  EXPECT_EQ(
      written(),
      (std::vector<std::string>{
          " WARN Brevanto::glib::GLib-GIO: no such interface org.example",
          " INFO Brevanto::glib::WebKit: two lines",
          " INFO Brevanto::glib: without a domain",
          "ERROR Brevanto::glib::GLib-GObject: g_object_unref: assertion 'G_IS_OBJECT (object)' "
          "failed",
      }));
}

TEST_F(LibraryLog, DirectivesSelectDomainsLikeModules) {
  // With no bare level in the filter, whatever the directive does not name is dropped, even
  // warnings.
  filter("Brevanto::glib::Gtk=debug");
  g_log("Gtk", G_LOG_LEVEL_DEBUG, "wanted");
  g_log("GLib-GIO", G_LOG_LEVEL_WARNING, "not covered");
  log::warn("Brevanto::launcher", "not covered either");
  EXPECT_EQ(written(), std::vector<std::string>{"DEBUG Brevanto::glib::Gtk: wanted"});

  filter("info,Brevanto::glib=error");
  g_log("Gtk", G_LOG_LEVEL_WARNING, "quieted");
  g_log("Gtk", G_LOG_LEVEL_CRITICAL, "kept");
  log::info("Brevanto::launcher", "ours");
  // The file still holds the line from the first filter, so it leads this list too.
  EXPECT_EQ(written(), (std::vector<std::string>{"DEBUG Brevanto::glib::Gtk: wanted",
                                                 "ERROR Brevanto::glib::Gtk: kept",
                                                 " INFO Brevanto::launcher: ours"}));
}

TEST(LibraryLogTarget, EveryDomainHasATargetThatADirectiveCanName) {
  struct Case {
    const char* domain;
    const char* target;
  } cases[] = {
      {nullptr, "Brevanto::glib"},
      {"", "Brevanto::glib"},
      {"Gtk", "Brevanto::glib::Gtk"},
      {"GLib-GIO", "Brevanto::glib::GLib-GIO"},
      {"atk-bridge", "Brevanto::glib::atk-bridge"},
      {"my domain:x", "Brevanto::glib::my_domain_x"},
      {"3d", "Brevanto::glib::_3d"},
      {"-x", "Brevanto::glib::_-x"},
  };
  // Characters outside the target's alphabet become underscores, and a leading digit or hyphen
  // gets one in front: "3d" gives "_3d".
  for (const auto& c : cases) {
    EXPECT_EQ(library_target(c.domain), c.target) << (c.domain ? c.domain : "(null)");
    std::string directive = library_target(c.domain) + "=debug";
    auto parsed = log::parse_filter(directive, [&](auto, auto why) { ADD_FAILURE() << why; });
    ASSERT_EQ(parsed.size(), 1u) << directive;
    EXPECT_EQ(parsed[0].target, c.target);
  }
}

}  // namespace
