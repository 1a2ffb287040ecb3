// A small published pack and a fake game for launch tests. The pack: 50
// mods and the game's version documents and client jar, with a signed
// index on the test download host's built-in mirror. The game: a runtime
// `java` that answers `-version` like the expected build and, as the game,
// records its working folder ("cwd"), arguments ("argv", one a line) and
// environment ("env") in a folder of the test's, notes "mod" when the
// packed auto-connect mod is in place, prints a line to each stream,
// touches "started", writes its id to "pid", and then exits with the code
// in "mode" ("hang": waits to be killed). With "break" present its
// `-version` takes its own execute bit away, so the start then fails.
#pragma once
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "support/operator.hpp"

namespace brevanto::test {

std::string fake_game_script(const std::filesystem::path& rec);

// Writes the script as `<game>/runtime/jre-21/bin/java` and the packed mod
// as `<rec>/packed.jar`, for the script to compare.
void install_fake_game(const std::filesystem::path& game, const std::filesystem::path& rec);

class FakePack {
 public:
  explicit FakePack(Operator& op);
  void file(const std::string& key, std::string content);
  void publish();    // signs and serves the index
  void unpublish();  // the mirror answers 503
  nlohmann::json& doc() { return doc_; }

 private:
  Operator& op_;
  nlohmann::json doc_;
};

}  // namespace brevanto::test
