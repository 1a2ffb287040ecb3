// A child for the settings crash test: saves two settings records in turn,
// for ever, through the real writer. Writes one byte to the descriptor named
// by its first argument after the first save, so the parent knows when to
// start the clock for its kill. The second argument picks the pair of
// records ("0" or "1").
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "launcher/config.hpp"
#include "launcher/config_saver_records.hpp"
#include "support/fake_app.hpp"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  int ready = std::atoi(argv[1]);
  int pair = std::atoi(argv[2]);
  brevanto::test::FakeApp app;
  auto records = brevanto::test::saver_records(pair);
  bool signalled = false;
  for (std::size_t i = 0;; ++i) {
    if (!brevanto::launcher::config::save_config(app, records[i % 2]).ok()) return 3;
    if (!signalled) {
      char byte = 1;
      if (::write(ready, &byte, 1) != 1) return 4;
      ::close(ready);
      signalled = true;
    }
  }
}
