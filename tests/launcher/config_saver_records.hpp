// The settings records that the crash and concurrency tests save: already
// normalised, each of another length, so that a torn or interleaved write
// would show.
#pragma once
#include <array>
#include <string>

#include "launcher/config.hpp"

namespace brevanto::test {

inline std::array<launcher::config::UserConfig, 2> saver_records(int pair) {
  using launcher::config::UserConfig;
  if (pair == 0) {
    return {UserConfig{"alpha", 4000, true, 1280, 720, std::nullopt, false, true, false, false},
            UserConfig{"bravo_bravo_bra", 8000, true, 1920, 1080,
                       "/games/" + std::string(3000, 'b'), true, false, true, true}};
  }
  return {UserConfig{"charlie", 5000, true, 800, 600, "/c", false, false, false, true},
          UserConfig{"delta", 6000, true, 1024, 768, "/games/" + std::string(9000, 'd'), true, true,
                     true, false}};
}

}  // namespace brevanto::test
