/*
 * Swaps the recorded id for 0 before ending the process, so a repeated call finds 0 and does
 * nothing.
 */
#include "minecraft/launch_state.hpp"

namespace brevanto::minecraft::launch_state {

void kill_active_game(std::chrono::milliseconds grace) {
  std::uint32_t pid = ACTIVE_MINECRAFT_PID.exchange(0);
  if (pid != 0) proc::kill_process_by_pid(pid, grace);
}

}  // namespace brevanto::minecraft::launch_state
