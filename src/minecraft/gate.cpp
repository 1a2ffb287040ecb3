#include "minecraft/gate.hpp"

namespace brevanto::minecraft::gate {

Status revoke_entry_permit(const std::string& nick, const std::string& hwid) {
  (void)nick;
  (void)hwid;
  return {};
}

}  // namespace brevanto::minecraft::gate
