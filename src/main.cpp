// Entry: start-up (environment, log, predecessor wait), then the shell.
#include <cstdio>

#include "startup.hpp"

int main(int argc, char** argv) {
  if (auto started = brevanto::startup::begin(argc, argv); !started) {
    std::fprintf(stderr, "%s\n", started.error().c_str());
    return brevanto::startup::kFatalExit;
  }
  // The shell goes here: register its facilities, build the application
  // context and run the event loop, returning the loop's exit status.
  return 0;
}
