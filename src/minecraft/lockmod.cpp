/*
 * Installs the packed mod and its settings in the game folder, removes both again, writes the
 * game's server list, and renames per-server mod folders when the host changes. apply and
 * write_servers_dat build their content in memory and put it in place through replace_file,
 * reporting failures only in the log. server_entry derives the host, port and address from the
 * remote settings.
 */
#include "minecraft/lockmod.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/deployment.hpp"
#include "core/files.hpp"
#include "core/log.hpp"
#include "core/record.hpp"
#include "core/strings.hpp"
#include "core/unicode.hpp"
#include "minecraft/migrate.hpp"

namespace brevanto::minecraft::lockmod {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kLog = "Brevanto::minecraft::lockmod";

// Replaces `target` through "<target>.tmp": the game may be reading the old
// file when a second launcher writes, and must never see half a jar.
Status replace_file(const fs::path& target, std::string_view bytes) {
  // The temporary file sits beside the target because rename replaces a file in one step only
  // within the same file system.
  fs::path tmp = target;
  tmp += ".tmp";
  auto fd = files::create_exclusive(tmp, 0644);
  if (!fd) return fail(fd.error());
  if (int err = files::write_all(fd->get(), bytes); err != 0) {
    ::unlink(tmp.c_str());
    return fail(files::os_error(err));
  }
  // The bytes must reach the disk before the rename; otherwise a power loss could leave the final
  // name on an empty or partial file.
  if (::fsync(fd->get()) != 0) {
    // errno is saved first because unlink may overwrite it.
    int err = errno;
    ::unlink(tmp.c_str());
    return fail(files::os_error(err));
  }
  fd->reset();
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return fail(files::os_error(err));
  }
  // Syncing the folder makes the rename itself durable. An error from here is returned although
  // the new file is already in place.
  return files::sync_folder(target.parent_path());
}

bool same_as_packed(const fs::path& file) {
  const auto packed = packed_mod();
  // The limit is one byte above the packed size, so a longer file that merely begins with the
  // packed bytes does not count as equal.
  auto bytes = files::read_regular(file, packed.size() + 1);
  if (!bytes || bytes->size() != packed.size()) return false;
  return std::equal(packed.begin(), packed.end(), bytes->begin(),
                    [](unsigned char a, char b) { return a == static_cast<unsigned char>(b); });
}

// `former` must not be empty: an empty match would never advance the replacement loop. A folder
// that cannot be opened counts as nothing moved.
std::size_t move_in(const fs::path& folder, std::string_view former, std::string_view host) {
  std::size_t moved = 0;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return 0;
  // The paths are collected before any rename, since changing a folder while iterating over it can
  // skip entries or show renamed ones again.
  std::vector<fs::path> entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    entries.push_back(it->path());
  }
  for (const auto& path : entries) {
    // symlink_status does not follow links, so a link to a folder is left alone.
    if (!fs::is_directory(fs::symlink_status(path, ec))) continue;
    std::string name = unicode::to_valid_utf8(path.filename().native());
    if (name.find(former) == std::string::npos) continue;
    std::string renamed;
    // Replaces each occurrence, resuming after the match so that a new host containing the former
    // one is not replaced again. With "old.net" becoming "new.org", "Multiplayer_old.net" matches
    // at 12, continues at 19 and ends as "Multiplayer_new.org".
    for (std::size_t at = 0;;) {
      std::size_t hit = name.find(former, at);
      if (hit == std::string::npos) {
        renamed.append(name, at);
        break;
      }
      renamed.append(name, at, hit - at).append(host);
      at = hit + former.size();
    }
    if (migrate::rename_if_absent(path, folder / renamed)) ++moved;
  }
  return moved;
}

}  // namespace

ServerEntry server_entry(const launcher::config::RemoteConfig& remote) {
  ServerEntry e;
  e.host = std::string(strings::trim_space(remote.server_host));
  if (e.host.empty()) e.host = std::string(deployment::kGameServerHost);
  // Port 0 counts as unset and becomes Minecraft's default, so host "h" with port 0 gives the
  // address "h:25565".
  e.port = remote.server_port == 0 ? 25565 : remote.server_port;
  e.address = e.host + ":" + std::to_string(e.port);
  return e;
}

void apply(const fs::path& game_dir, std::string_view address, std::string_view name) {
  std::error_code ec;
  fs::create_directories(game_dir / "mods", ec);
  if (ec) {
    log::warn(kLog, "[Lock] Папка модов недоступна: {}", ec.message());
    return;
  }
  fs::create_directories(game_dir / "config", ec);

  const fs::path mod = game_dir / kModFile;
  // The mod is rewritten only when its bytes differ, while the settings below are written on every
  // call. A failed mod write returns before the settings are touched.
  if (!same_as_packed(mod)) {
    const auto packed = packed_mod();
    std::string_view bytes(reinterpret_cast<const char*>(packed.data()), packed.size());
    if (auto w = replace_file(mod, bytes); !w) {
      log::warn(kLog, "[Lock] Мод не записан: {}", w.error());
      return;
    }
    log::info(kLog, "[Lock] Мод авто-подключения установлен ({} байт)", packed.size());
  }

  const std::string trimmed(strings::trim_space(address));
  nlohmann::json settings = {{"address", trimmed}, {"enabled", true}, {"name", name}};
  std::string text;
  try {
    // dump throws when a string is not valid UTF-8, which the address or name could be.
    text = settings.dump(2);
  } catch (const std::exception& e) {
    log::warn(kLog, "[Lock] Настройки не собраны: {}", e.what());
    return;
  }
  if (auto w = replace_file(game_dir / kSettingsFile, text); !w) {
    log::warn(kLog, "[Lock] Адрес не записан: {}", w.error());
    return;
  }
  log::info(kLog, "[Lock] Адрес подключения: {}", trimmed);
}

void remove(const fs::path& game_dir) {
  std::error_code ec;
  const fs::path mod = game_dir / kModFile;
  // Checking the link itself lets a dangling link be removed too. The settings file is removed
  // whether or not the mod was there.
  if (fs::exists(fs::symlink_status(mod, ec))) {
    fs::remove(mod, ec);
    log::info(kLog, "[Lock] Мод авто-подключения убран после игры");
  }
  fs::remove(game_dir / kSettingsFile, ec);
}

namespace {

// NBT's tag types and its big-endian numbers. The header is built field by
// field: a literal with a counted length once cut the list's element count
// short and shifted every later byte.
constexpr char kTagEnd = 0x00;
constexpr char kTagString = 0x08;
constexpr char kTagList = 0x09;
constexpr char kTagCompound = 0x0a;

// Writes the high byte first, so 258 becomes 01 02. Only the low 16 bits are kept, so `n` must not
// exceed 65535.
void put_u16(std::string& buf, std::size_t n) {
  buf.push_back(static_cast<char>((n >> 8) & 0xff));
  buf.push_back(static_cast<char>(n & 0xff));
}

void put_i32(std::string& buf, std::uint32_t n) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    buf.push_back(static_cast<char>((n >> shift) & 0xff));
  }
}

}  // namespace

// Lengths count bytes, not characters. Name "ip" with value "a" gives 08, 00 02, "ip", 00 01, "a".
void nbt_string(std::string& buf, std::string_view name, std::string_view value) {
  buf.push_back(kTagString);
  put_u16(buf, name.size());
  buf.append(name);
  put_u16(buf, value.size());
  buf.append(value);
}

std::string servers_dat(std::string_view address, std::string_view name) {
  std::string element;
  nbt_string(element, "ip", address);
  nbt_string(element, "name", name);
  // A list element has no type byte or name of its own, but as a compound it still needs its own
  // end tag, separate from the root's.
  element.push_back(kTagEnd);

  constexpr std::string_view kList = "servers";
  std::string out;
  out.push_back(kTagCompound);  // the root, with an empty name
  put_u16(out, 0);
  out.push_back(kTagList);
  put_u16(out, kList.size());
  out.append(kList);
  out.push_back(kTagCompound);  // the elements' type
  put_i32(out, 1);              // one element
  out += element;
  out.push_back(kTagEnd);  // the root's end
  return out;
}

void write_servers_dat(const fs::path& game_dir, std::string_view address, std::string_view name) {
  // The cast matters where char is signed: bytes from 0x80 up would be negative there and pass as
  // ASCII.
  const bool ascii = std::all_of(address.begin(), address.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (!ascii || address.size() > 255) {
    log::warn(kLog, "[Lock] servers.dat не записан: адрес {} не годится для списка серверов",
              strings::escape_for_log(address, 300));
    return;
  }
  if (auto w = replace_file(game_dir / kServersFile, servers_dat(address, name)); !w) {
    log::warn(kLog, "[Lock] servers.dat не записан: {}", w.error());
    return;
  }
  log::info(kLog, "[Lock] servers.dat: {} -> {}", name, address);
}

std::size_t move_server_folders(const fs::path& game_dir, std::string_view host,
                                std::span<const std::string_view> former_hosts) {
  // The host becomes part of folder names: anything beyond a host name's
  // letters, digits, dots and dashes (a "/" above all) could send a rename
  // elsewhere.
  const bool host_name = !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-';
  });
  if (!host_name) {
    log::warn(kLog, "[Lock] Папки модов не перенесены: {} не имя хоста",
              strings::escape_for_log(host, 300));
    return 0;
  }
  std::size_t moved = 0;
  for (std::string_view former : former_hosts) {
    // A former host equal to the current one needs no rename, and an empty one must not reach
    // move_in.
    if (former.empty() || former == host) continue;
    for (const fs::path& folder : {game_dir / "XaeroWorldMap", game_dir / "XaeroWaypoints",
                                   game_dir / "config" / "jei" / "world"}) {
      moved += move_in(folder, former, host);
    }
  }
  if (moved > 0) log::info(kLog, "Перенесено папок модов под новый адрес: {}", moved);
  return moved;
}

std::size_t move_server_folders(const fs::path& game_dir, std::string_view host) {
  const std::array<std::string_view, 1> former{deployment::kFormerServerHost};
  return move_server_folders(game_dir, host, former);
}

}  // namespace brevanto::minecraft::lockmod
