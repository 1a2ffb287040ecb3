/*
 * Tests the pieces that make the game connect to one server: the address from the remote settings,
 * the server list file, the packed mod with its settings file, and the renaming of other mods'
 * per-server folders. Each test that touches files works in its own temporary directory and checks
 * the bytes left there together with the log lines. The server list and the mod are written by
 * separate calls, and the tests hold them to that independence: one may fail or be removed while
 * the other stays.
 */
#include "minecraft/lockmod.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <initializer_list>

#include "core/deployment.hpp"
#include "support/log_capture.hpp"
#include "support/temp_home.hpp"

namespace brevanto::minecraft::lockmod {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

// Turns the embedded bytes into a string, so they can be compared directly with what read_file
// returns.
std::string packed_text() {
  auto p = packed_mod();
  return std::string(reinterpret_cast<const char*>(p.data()), p.size());
}

// Untouched settings give the built-in host and port 25565. A configured host is trimmed of spaces
// and tabs before the port is joined on, so the address never carries them.
TEST(ServerEntry, HostAndPortFromTheRemoteSettings) {
  launcher::config::RemoteConfig r;
  EXPECT_EQ(server_entry(r).address, std::string(deployment::kGameServerHost) + ":25565");
  r.server_host = "  mc.example.test \t";
  r.server_port = 25570;
  auto e = server_entry(r);
  EXPECT_EQ(e.host, "mc.example.test");
  EXPECT_EQ(e.address, "mc.example.test:25570");
}

// The server list's layout, byte by byte, as the game's NBT format has it.
std::string bytes(std::initializer_list<int> table) {
  std::string out;
  for (int b : table) out.push_back(static_cast<char>(b));
  return out;
}

TEST(ServersDat, TheExactBytes) {
  const std::string address = "play.brevanto.test:25565";  // 24 bytes
  const std::string want =
      bytes({0x0A,                                              // root compound
             0x00, 0x00,                                        // with an empty name
             0x09,                                              // a list
             0x00, 0x07, 's',  'e',  'r', 'v',  'e', 'r', 's',  // named "servers"
             0x0A,                                              // of compounds
             0x00, 0x00, 0x00, 0x01,                            // one of them
             0x08, 0x00, 0x02, 'i',  'p', 0x00, 0x18}) +        // string "ip", 24 bytes
      address +
      bytes({0x08, 0x00, 0x04, 'n', 'a', 'm', 'e', 0x00, 0x19}) +  // string "name", 25 bytes
      "Brevanto Minecraft Server" +
      bytes({0x00,    // end of the server's compound
             0x00});  // end of the root
  // Checks the hand-made reference itself: 18 bytes up to the first entry, 7 for the "ip" header,
  // 24 of address, 9 for the "name" header, 25 of name and 2 end marks make 85.
  ASSERT_EQ(want.size(), 85u);
  EXPECT_EQ(servers_dat(address, kServerName), want);

  // A value of 200 bytes: its length's low byte is above 0x7F.
  const std::string longer = std::string(194, 'h') + ":25565";
  const std::string got = servers_dat(longer, kServerName);
  ASSERT_EQ(got.size(), 85u - 24 + 200);
  EXPECT_EQ(got.substr(18, 7), bytes({0x08, 0x00, 0x02, 'i', 'p', 0x00, 0xC8}));
  EXPECT_EQ(got.substr(25, 200), longer);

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
  // No temporary file may remain, neither after the successful write nor after the refused ones.
  EXPECT_FALSE(fs::exists(dir / "servers.dat.tmp"));
}

TEST(Lockmod, AppliesOnceAndRemovesAfterPlay) {
  test::TempDir dir;
  {
    // Every capture has its own block, so a message from an earlier apply() cannot satisfy or
    // spoil a later check.
    test::LogCapture log;
    apply(dir.path(), " mc.example.test:25565 ", kServerName);
    EXPECT_TRUE(log.contains(log::Level::Info, "[Lock] Мод авто-подключения установлен ("));
    EXPECT_TRUE(log.contains(log::Level::Info, "[Lock] Адрес подключения: mc.example.test:25565"));
  }
  EXPECT_EQ(read_file(dir / kModFile), packed_text());
  // The comparison is exact, including indentation and key order. It also shows that the address
  // is trimmed before it is stored.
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
  // Flips one bit in the middle and keeps the length, so a check by file size alone would miss the
  // change and leave the altered mod in place.
  changed[changed.size() / 2] ^= 1;
  write_file(dir / kModFile, changed);
  {
    test::LogCapture log;
    apply(dir.path(), "mc.example.test:25565", kServerName);
    EXPECT_TRUE(log.contains(log::Level::Info, "[Lock] Мод авто-подключения установлен"));
  }
  EXPECT_EQ(read_file(dir / kModFile), packed_text());

  write_servers_dat(dir.path(), "mc.example.test:25565", kServerName);
  // The qualifier is needed: with a path argument, argument-dependent lookup would also find
  // std::filesystem::remove. Removal takes the mod and its settings but leaves the server list.
  lockmod::remove(dir.path());
  EXPECT_FALSE(fs::exists(dir / kModFile));
  EXPECT_FALSE(fs::exists(dir / kSettingsFile));
  EXPECT_TRUE(fs::exists(dir / kServersFile));
  lockmod::remove(dir.path());  // nothing there: no failure
}

TEST(Lockmod, AModsFolderThatCannotBeMadeStopsOnlyTheMod) {
  test::TempDir dir;
  // A regular file under this name makes creating the folder fail. The settings file must not
  // appear either, since it would describe a mod that is not installed, while the server list is
  // still written.
  write_file(dir / "mods", "a file where the folder belongs");
  test::LogCapture log;
  apply(dir.path(), "mc.example.test:25565", kServerName);
  EXPECT_TRUE(log.contains(log::Level::Warn, "[Lock] Папка модов недоступна: "));
  EXPECT_FALSE(fs::exists(dir / kSettingsFile));
  write_servers_dat(dir.path(), "mc.example.test:25565", kServerName);
  EXPECT_TRUE(fs::exists(dir / kServersFile));
}

// Three folders carry the former host, but two are moved: XaeroWaypoints/old.example stays because
// its new name exists, and merging could overwrite data. The host is replaced inside the name, so
// the "_25565" ending survives.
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

  // A folder named old.example is still there, so the zero comes from the equal hosts and not from
  // a lack of candidates.
  EXPECT_EQ(move_server_folders(dir.path(), "old.example", former), 0u) << "same host: nothing";
}

TEST(MoveServerFolders, AHostThatIsNoHostNameMovesNothing) {
  test::TempDir dir;
  const std::array<std::string_view, 1> former{"old.example"};
  fs::create_directories(dir / "XaeroWorldMap/Multiplayer_old.example");
  fs::create_directories(dir / "XaeroWorldMap/up");
  // The host becomes part of a folder name, so a separator in it could move a folder elsewhere;
  // "up" exists to make the first case a reachable target. The other values are no host names
  // either, and the empty one would strip the server from the name.
  for (std::string_view host : {"../up/x", "a/b", "a b", "host:1", "хост.рф", "a\nb", ""}) {
    test::LogCapture log;
    EXPECT_EQ(move_server_folders(dir.path(), host, former), 0u) << host;
    EXPECT_TRUE(log.contains(log::Level::Warn, "[Lock] Папки модов не перенесены: ")) << host;
  }
  EXPECT_TRUE(fs::is_directory(dir / "XaeroWorldMap/Multiplayer_old.example"));
  EXPECT_TRUE(fs::is_empty(dir / "XaeroWorldMap/up"));
  // Capitals, a hyphen and a digit are accepted. The successful move also proves that the folder
  // could have been moved during the refused calls.
  EXPECT_EQ(move_server_folders(dir.path(), "New-Host.example9", former), 1u);
  EXPECT_TRUE(fs::is_directory(dir / "XaeroWorldMap/Multiplayer_New-Host.example9"));
}

}  // namespace
}  // namespace brevanto::minecraft::lockmod
