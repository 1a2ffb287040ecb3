#include "minecraft/lockmod.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>

#include "core/deployment.hpp"
#include "support/log_capture.hpp"
#include "support/temp_home.hpp"

namespace brevanto::minecraft::lockmod {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

std::string packed_text() {
  auto p = packed_mod();
  return std::string(reinterpret_cast<const char*>(p.data()), p.size());
}

TEST(ServerEntry, HostAndPortFromTheRemoteSettings) {
  launcher::config::RemoteConfig r;
  EXPECT_EQ(server_entry(r).address, std::string(deployment::kGameServerHost) + ":25565");
  r.server_host = "  mc.example.test \t";
  r.server_port = 25570;
  auto e = server_entry(r);
  EXPECT_EQ(e.host, "mc.example.test");
  EXPECT_EQ(e.address, "mc.example.test:25570");
}

TEST(ServersDat, TheExactBytes) {
  const std::string address = "play.brevanto.test:25565";  // 24 bytes
  std::string want(
      "\x0a\x00\x00\x09\x00\x07"
      "servers"
      "\x0a\x00\x00\x00\x01",
      17);
  want += std::string(
              "\x08\x00\x02"
              "ip"
              "\x00\x18",
              7) +
          address;
  want += std::string(
              "\x08\x00\x04"
              "name"
              "\x00\x19",
              9) +
          "Brevanto Minecraft Server";
  want += std::string("\x00\x00", 2);
  EXPECT_EQ(servers_dat(address, kServerName), want);

  test::TempDir dir;
  test::LogCapture log;
  write_servers_dat(dir.path(), address, kServerName);
  EXPECT_EQ(read_file(dir / "servers.dat"), want);
  EXPECT_TRUE(
      log.contains(log::Level::Info,
                   "[Lock] servers.dat: Brevanto Minecraft Server -> play.brevanto.test:25565"));

  // A host the game would read as something else is not written.
  for (std::string bad : {std::string("сервер.рф:25565"), std::string(300, 'a') + ":1"}) {
    write_servers_dat(dir.path(), bad, kServerName);
    EXPECT_EQ(read_file(dir / "servers.dat"), want);
  }
  EXPECT_FALSE(fs::exists(dir / "servers.dat.tmp"));
}

TEST(Lockmod, AppliesOnceAndRemovesAfterPlay) {
  test::TempDir dir;
  {
    test::LogCapture log;
    apply(dir.path(), " mc.example.test:25565 ", kServerName);
    EXPECT_TRUE(log.contains(log::Level::Info, "[Lock] Мод авто-подключения установлен ("));
    EXPECT_TRUE(log.contains(log::Level::Info, "[Lock] Адрес подключения: mc.example.test:25565"));
  }
  EXPECT_EQ(read_file(dir / kModFile), packed_text());
  EXPECT_EQ(read_file(dir / kSettingsFile),
            "{\n  \"address\": \"mc.example.test:25565\",\n  \"enabled\": true,\n  \"name\": "
            "\"Brevanto Minecraft Server\"\n}");
  EXPECT_EQ(packed_text().substr(0, 2), "PK") << "the packed mod is a jar";

  // An identical mod is left alone; one differing byte is rewritten.
  {
    test::LogCapture log;
    apply(dir.path(), "mc.example.test:25565", kServerName);
    EXPECT_FALSE(log.contains(log::Level::Info, "[Lock] Мод авто-подключения установлен"));
  }
  std::string changed = packed_text();
  changed[changed.size() / 2] ^= 1;
  write_file(dir / kModFile, changed);
  {
    test::LogCapture log;
    apply(dir.path(), "mc.example.test:25565", kServerName);
    EXPECT_TRUE(log.contains(log::Level::Info, "[Lock] Мод авто-подключения установлен"));
  }
  EXPECT_EQ(read_file(dir / kModFile), packed_text());

  write_servers_dat(dir.path(), "mc.example.test:25565", kServerName);
  lockmod::remove(dir.path());
  EXPECT_FALSE(fs::exists(dir / kModFile));
  EXPECT_FALSE(fs::exists(dir / kSettingsFile));
  EXPECT_TRUE(fs::exists(dir / kServersFile));
  lockmod::remove(dir.path());  // nothing there: no failure
}

TEST(Lockmod, AModsFolderThatCannotBeMadeStopsOnlyTheMod) {
  test::TempDir dir;
  write_file(dir / "mods", "a file where the folder belongs");
  test::LogCapture log;
  apply(dir.path(), "mc.example.test:25565", kServerName);
  EXPECT_TRUE(log.contains(log::Level::Warn, "[Lock] Папка модов недоступна: "));
  EXPECT_FALSE(fs::exists(dir / kSettingsFile));
  write_servers_dat(dir.path(), "mc.example.test:25565", kServerName);
  EXPECT_TRUE(fs::exists(dir / kServersFile));
}

TEST(MoveServerFolders, RenamesFoldersNamedAfterTheFormerHost) {
  test::TempDir dir;
  const std::array<std::string_view, 1> former{"old.example"};
  for (auto rel : {"XaeroWorldMap/Multiplayer_old.example_25565", "XaeroWorldMap/Multiplayer_other",
                   "XaeroWaypoints/old.example", "XaeroWaypoints/new.example",
                   "config/jei/world/server_old.example"}) {
    fs::create_directories(dir / rel);
  }
  write_file(dir / "XaeroWaypoints/new.example/keep", "x");
  write_file(dir / "XaeroWorldMap/file_old.example", "a file, not a folder");

  test::LogCapture log;
  EXPECT_EQ(move_server_folders(dir.path(), "new.example", former), 2u);
  EXPECT_TRUE(fs::is_directory(dir / "XaeroWorldMap/Multiplayer_new.example_25565"));
  EXPECT_TRUE(fs::is_directory(dir / "XaeroWorldMap/Multiplayer_other"));
  EXPECT_TRUE(fs::is_directory(dir / "XaeroWaypoints/old.example")) << "the new name was taken";
  EXPECT_TRUE(fs::exists(dir / "XaeroWaypoints/new.example/keep"));
  EXPECT_TRUE(fs::is_directory(dir / "config/jei/world/server_new.example"));
  EXPECT_TRUE(fs::exists(dir / "XaeroWorldMap/file_old.example"));
  EXPECT_TRUE(log.contains(log::Level::Info, "Перенесено папок модов под новый адрес: 2"));

  EXPECT_EQ(move_server_folders(dir.path(), "old.example", former), 0u) << "same host: nothing";
}

}  // namespace
}  // namespace brevanto::minecraft::lockmod
