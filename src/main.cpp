// Entry: start-up (environment, log, predecessor wait), then the shell.
#include <cstdio>

#include "startup.hpp"

int main(int argc, char** argv) {
  if (auto started = brevanto::startup::begin(argc, argv); !started) {
    std::fprintf(stderr, "%s\n", started.error().c_str());
    return brevanto::startup::kFatalExit;
  }
  // The shell takes over here: it registers its facilities, builds the
  // application context and runs the event loop, whose status is returned.
  // Until it exists, start-up ends the process.
  return 0;
}
