// Writes the game's server list the way a launch does, for a reader of the
// format outside the launcher to check:
//
//   servers_dat_writer <game folder> <address>
//
// leaves "servers.dat" in the folder; exits 1 when it is not there.
#include <filesystem>
#include <iostream>

#include "minecraft/lockmod.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: servers_dat_writer <game folder> <address>\n";
    return 2;
  }
  namespace lockmod = brevanto::minecraft::lockmod;
  const std::filesystem::path dir = argv[1];
  lockmod::write_servers_dat(dir, argv[2], lockmod::kServerName);
  return std::filesystem::is_regular_file(dir / lockmod::kServersFile) ? 0 : 1;
}
