/*
 * Checks how launch progress becomes the JSON text sent to the page, how it is emitted, and how a
 * client error is recorded. Optional members are written only when set, in a fixed order. FakeApp
 * stands in for the shell: it keeps the events and can be told to fail.
 */
#include "minecraft/launch_event.hpp"

#include <gtest/gtest.h>

#include "error.hpp"
#include "support/fake_app.hpp"

using brevanto::minecraft::launch_event::LaunchEvent;
using brevanto::minecraft::launch_event::payload;

namespace {
LaunchEvent plain(std::string status, std::uint8_t progress) {
  LaunchEvent e;
  e.status = std::move(status);
  e.progress = progress;
  return e;
}
}  // namespace

TEST(LaunchEvent, LeavesOutAbsentMembersAndKeepsTheOrder) {
  EXPECT_EQ(payload(plain("Синхронизация файлов...", 55)),
            R"({"status":"Синхронизация файлов...","progress":55})");

  LaunchEvent transfer = plain("Загрузка", 200);  // sent as given
  transfer.speed_mb_s = 12.5;
  transfer.eta_seconds = 7;
  transfer.downloaded_mb = 1.0;
  transfer.total_mb = 300.25;
  // An empty string still counts as set, so the member is written; only a member never assigned is
  // left out.
  transfer.current_file = "";
  EXPECT_EQ(payload(transfer),
            R"({"status":"Загрузка","progress":200,"speed_mb_s":12.5,"eta_seconds":7,)"
            R"("downloaded_mb":1.0,"total_mb":300.25,"current_file":""})");

  LaunchEvent some = plain("x", 0);
  // Zero is a real value here, so `eta_seconds` appears while the unset speed and sizes do not.
  some.eta_seconds = 0;
  some.current_file = "mods/a.jar";
  EXPECT_EQ(payload(some),
            R"({"status":"x","progress":0,"eta_seconds":0,"current_file":"mods/a.jar"})");
}

TEST(LaunchEvent, EmitsLaunchStatusAndReportsTheShellsError) {
  brevanto::test::FakeApp app;
  EXPECT_TRUE(brevanto::minecraft::launch_event::emit(app, plain("a", 1)));
  // The error stays set for both later calls. The fake records an event even when it reports
  // failure, which is why three events are expected below.
  app.emit_error_ = "нет окна";
  auto failed = brevanto::minecraft::launch_event::emit(app, plain("b", 2));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "нет окна");
  // emit_launch ignores the failure.
  brevanto::minecraft::launch_event::emit_launch(app, "Запуск", 100);

  auto events = app.events();
  ASSERT_EQ(events.size(), 3u);
  for (const auto& e : events) EXPECT_EQ(e.name, "launch-status");
  EXPECT_EQ(events[2].payload, R"({"status":"Запуск","progress":100})");
}

TEST(SetClientError, RecordsTheMessageAndHandsItBack) {
  EXPECT_EQ(brevanto::minecraft::launch_event::set_client_error("Java не найдена"),
            "Java не найдена");
  EXPECT_EQ(brevanto::error::get_last_error_value(), "Java не найдена");
}
