// Entry: start-up, the log, the predecessor wait, then the shell.
#include "core/log.hpp"

int main() {
  brevanto::log::info("Brevanto", "Brevanto Launcher started");
  return 0;
}
