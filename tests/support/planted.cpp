#include "support/planted.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <stdexcept>

namespace brevanto::test {

namespace fs = std::filesystem;

constexpr std::uint64_t kHugeBytes = std::uint64_t{100} << 20;

std::string_view plant_name(Plant plant) {
  switch (plant) {
    case Plant::Fifo:
      return "FIFO";
    case Plant::Socket:
      return "socket";
    case Plant::Device:
      return "link to a device";
    case Plant::Folder:
      return "folder";
    case Plant::Huge:
      return "huge file";
    case Plant::NotUtf8:
      return "not UTF-8";
  }
  return "?";
}

void plant(const fs::path& path, Plant plant) {
  fs::create_directories(path.parent_path());
  fs::remove_all(path);
  switch (plant) {
    case Plant::Fifo:
      if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
      break;
    case Plant::Socket: {
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      if (path.native().size() >= sizeof addr.sun_path) throw std::runtime_error("path too long");
      std::strcpy(addr.sun_path, path.c_str());
      int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      int rc = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
      ::close(fd);
      if (rc != 0) throw std::runtime_error("bind failed");
      break;
    }
    case Plant::Device:
      fs::create_symlink("/dev/zero", path);
      break;
    case Plant::Folder:
      fs::create_directories(path / "inside");
      break;
    case Plant::Huge: {
      std::ofstream(path, std::ios::binary) << "{";
      fs::resize_file(path, kHugeBytes);
      break;
    }
    case Plant::NotUtf8:
      std::ofstream(path, std::ios::binary) << "\xff";
      break;
  }
}

bool still_planted(const fs::path& path, Plant plant) {
  std::error_code ec;
  switch (plant) {
    case Plant::Fifo:
      return fs::is_fifo(fs::symlink_status(path, ec));
    case Plant::Socket:
      return fs::is_socket(fs::symlink_status(path, ec));
    case Plant::Device:
      return fs::is_symlink(fs::symlink_status(path, ec)) &&
             fs::read_symlink(path, ec) == "/dev/zero";
    case Plant::Folder:
      return fs::is_directory(path / "inside", ec);
    case Plant::Huge:
      return fs::is_regular_file(fs::symlink_status(path, ec)) &&
             fs::file_size(path, ec) == kHugeBytes;
    case Plant::NotUtf8: {
      std::ifstream in(path, std::ios::binary);
      std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      return bytes == "\xff";
    }
  }
  return false;
}

struct HangGuard::State {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
};

HangGuard::HangGuard(std::string what, std::chrono::seconds limit)
    : state_(std::make_unique<State>()) {
  watcher_ = std::thread([state = state_.get(), what = std::move(what), limit] {
    std::unique_lock lock(state->mu);
    if (state->cv.wait_for(lock, limit, [&] { return state->done; })) return;
    std::fprintf(stderr, "HangGuard: %s did not end within %lld s\n", what.c_str(),
                 static_cast<long long>(limit.count()));
    std::fflush(stderr);
    std::_Exit(124);
  });
}

HangGuard::~HangGuard() {
  {
    std::lock_guard lock(state_->mu);
    state_->done = true;
  }
  state_->cv.notify_all();
  watcher_.join();
}

}  // namespace brevanto::test
