// The auto-connect client mod and the game's server list: before the game
// starts, "mods/brevanto_lock.jar" (the mod packed into the launcher),
// "config/brevanto_lock.json" (the address it connects to) and
// "servers.dat" (that one server) are put in the game folder; per-server
// folders of map and recipe mods still named after the former server host
// are renamed to the current one. When the game has ended the mod and its
// settings go again; the server list stays.
//
// Each file is replaced through a temporary file and a rename, so the game
// never reads one half-written. Nothing here fails the launch: every
// problem is logged and passed over.
#pragma once
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "launcher/remote_config.hpp"

namespace brevanto::minecraft::lockmod {

inline constexpr std::string_view kModFile = "mods/brevanto_lock.jar";
inline constexpr std::string_view kSettingsFile = "config/brevanto_lock.json";
inline constexpr std::string_view kServersFile = "servers.dat";
inline constexpr std::string_view kServerName = "Brevanto Minecraft Server";

// The mod's jar as built with the launcher.
std::span<const unsigned char> packed_mod();

// The server the game is sent to, from the remote settings.
struct ServerEntry {
  std::string host;     // trimmed; the built-in host when blank
  std::uint16_t port;   // 25565 when 0
  std::string address;  // "host:port"
};
ServerEntry server_entry(const launcher::config::RemoteConfig& remote);

// Writes the mod (unless an identical copy is there) and its settings.
void apply(const std::filesystem::path& game_dir, std::string_view address, std::string_view name);

// Deletes the mod and its settings.
void remove(const std::filesystem::path& game_dir);

// Appends one NBT string tag (type 8, name, value) to `buf`. Both lengths
// must fit 16 bits; callers only pass short texts.
void nbt_string(std::string& buf, std::string_view name, std::string_view value);

// The bytes of a server list with one entry.
std::string servers_dat(std::string_view address, std::string_view name);

// Writes "servers.dat" with our one server. The game reads its texts as
// modified UTF-8, so an address that is not ASCII or longer than 255 bytes
// is refused (logged, the old list kept).
void write_servers_dat(const std::filesystem::path& game_dir, std::string_view address,
                       std::string_view name);

// Renames the entries of `XaeroWorldMap`, `XaeroWaypoints` and
// `config/jei/world` that carry a former host name to carry `host` instead,
// never over an existing entry. The number renamed.
std::size_t move_server_folders(const std::filesystem::path& game_dir, std::string_view host,
                                std::span<const std::string_view> former_hosts);
std::size_t move_server_folders(const std::filesystem::path& game_dir, std::string_view host);

}  // namespace brevanto::minecraft::lockmod
