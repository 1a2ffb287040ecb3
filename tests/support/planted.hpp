// Hostile stand-ins for a file the program reads or writes, so that tests
// can show a reader neither blocks on them nor trusts them, and a guard that
// ends a test which hangs on one instead of letting it wait for ever.
#pragma once
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace brevanto::test {

enum class Plant {
  Fifo,     // a named pipe with no writer: a blocking open waits for ever
  Socket,   // a bound Unix socket's file
  Device,   // a link to /dev/zero: a read never ends
  Folder,   // a folder with an entry
  Huge,     // a sparse regular file of 100 MiB
  NotUtf8,  // one byte that is not UTF-8
};

inline constexpr Plant kPlants[] = {Plant::Fifo,   Plant::Socket, Plant::Device,
                                    Plant::Folder, Plant::Huge,   Plant::NotUtf8};

std::string_view plant_name(Plant plant);

// Puts the stand-in at `path`, replacing whatever was there; parents are
// created.
void plant(const std::filesystem::path& path, Plant plant);

// Whether the stand-in is still what `plant` put there.
bool still_planted(const std::filesystem::path& path, Plant plant);

// Ends the process with a message when it is still alive after `limit`: a
// call that blocks on a planted file cannot be interrupted, and a test that
// hangs would hold the whole suite until its time-out.
class HangGuard {
 public:
  explicit HangGuard(std::string what, std::chrono::seconds limit = std::chrono::seconds(30));
  ~HangGuard();
  HangGuard(const HangGuard&) = delete;
  HangGuard& operator=(const HangGuard&) = delete;

 private:
  struct State;
  std::unique_ptr<State> state_;
  std::thread watcher_;
};

}  // namespace brevanto::test
