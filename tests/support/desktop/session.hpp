// A private desktop session for the tests of the shell's modules: an X
// server of its own (Xvfb picks a free display), a private session bus, a
// fake tray host (org.kde.StatusNotifierWatcher) on that bus, and a way to
// run this very test program again in a driver role with its own
// environment, so that process-wide state (GTK, the session bus, the tray)
// is fresh for each case.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_home.hpp"

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GMainLoop GMainLoop;
typedef struct _GMainContext GMainContext;

namespace brevanto::test::desktop {

using brevanto::test::TempDir;

class XServer {
 public:
  XServer();  // throws when Xvfb does not come up
  ~XServer();
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

class PrivateBus {
 public:
  PrivateBus();  // throws when dbus-daemon does not come up
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;
  const std::string& address() const { return address_; }

 private:
  TempDir runtime_;  // the daemon's run-time folder; outlives it
  pid_t pid_ = -1;
  std::string address_;
};

// Owns org.kde.StatusNotifierWatcher on a bus and remembers who registers.
class FakeStatusNotifierWatcher {
 public:
  explicit FakeStatusNotifierWatcher(const std::string& bus_address);
  ~FakeStatusNotifierWatcher();
  FakeStatusNotifierWatcher(const FakeStatusNotifierWatcher&) = delete;
  FakeStatusNotifierWatcher& operator=(const FakeStatusNotifierWatcher&) = delete;

  // Waits for the first item to register and reads back a text property
  // ("Id", "Title", "Status", ...) of its org.kde.StatusNotifierItem.
  std::optional<std::string> wait_for_item(std::chrono::milliseconds timeout);
  std::optional<std::string> item_property(const std::string& name);
  // Clicks the item's menu entry with this label, as a tray host does.
  bool click_menu_item(const std::string& label);

  // Called on the watcher's thread.
  void registered(std::string bus_name, std::string path);

 private:
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* conn_ = nullptr;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<std::pair<std::string, std::string>> item_;  // bus name, path
};

// This test program run again with `args` and extra environment; standard
// output and error go to a file read by `output`.
class Driver {
 public:
  Driver(std::vector<std::string> args, std::map<std::string, std::string> env);
  ~Driver();  // kills a driver that is still running
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  // The exit status, or nothing when it is still running at the time-out
  // (or was ended by a signal: then -signal).
  std::optional<int> wait(std::chrono::milliseconds timeout);
  std::string output() const;
  // Waits until the output holds `text`.
  bool wait_for_output(const std::string& text, std::chrono::milliseconds timeout) const;

 private:
  pid_t pid_ = -1;
  std::filesystem::path out_;
  std::optional<int> status_;
};

}  // namespace brevanto::test::desktop
