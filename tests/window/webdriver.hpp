// The real program started by WebKitWebDriver, so a window test can run
// script in its page, and what the tests ask of that page. The program
// inherits the test's environment (temporary home, loopback operator
// routing).
#pragma once
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "window/x11_helpers.hpp"

extern char** environ;

namespace brevanto::test::webdriver {

inline pid_t spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

inline int free_port() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port = ntohs(a.sin_port);
  }
  close(s);
  return port;
}

class Driven {
 public:
  // `binary` stands in for the program, such as a wrapper that records its exit.
  explicit Driven(const std::string& binary = BREVANTO_EXE) {
    using namespace std::chrono_literals;
    for (int attempt = 0; attempt < 5 && !client_; ++attempt) {
      int port = free_port();
      pid_t pid = spawn({WEBKIT_WEBDRIVER, "--port=" + std::to_string(port), "--host=127.0.0.1"});
      if (pid <= 0) continue;
      auto c = std::make_unique<httplib::Client>("127.0.0.1", port);
      c->set_read_timeout(60, 0);
      if (x11::eventually([&] { return c->Get("/status") != nullptr; }, 10s)) {
        driver_ = pid;
        client_ = std::move(c);
      } else {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
    }
    if (!client_) throw std::runtime_error("WebKitWebDriver did not start");
    nlohmann::json caps = {
        {"capabilities",
         {{"alwaysMatch",
           {{"browserName", "Brevanto"},
            {"webkitgtk:browserOptions", {{"binary", binary}, {"args", {"--automation"}}}}}}}}};
    auto r = client_->Post("/session", caps.dump(), "application/json");
    if (!r) throw std::runtime_error("no answer to the new session");
    auto body = nlohmann::json::parse(r->body);
    session_ = body["value"].value("sessionId", "");
    if (session_.empty()) throw std::runtime_error("no session: " + r->body);
  }
  ~Driven() {
    using namespace std::chrono_literals;
    if (!session_.empty()) client_->Delete("/session/" + session_);
    if (driver_ > 0) {
      kill(driver_, SIGTERM);
      if (!x11::wait_exit(driver_, 3s)) {
        kill(driver_, SIGKILL);
        waitpid(driver_, nullptr, 0);
      }
    }
  }
  Driven(const Driven&) = delete;
  Driven& operator=(const Driven&) = delete;

  // The value of a synchronous script; null when the driver gave none.
  nlohmann::json run(const std::string& script) { return execute("sync", script, {}); }
  // The value that an asynchronous script hands to its last argument.
  nlohmann::json run_async(const std::string& script, nlohmann::json args) {
    return execute("async", script, std::move(args));
  }

  // Key presses through the driver's input events, as a person makes them:
  // `key` (a WebDriver key code such as kTab) down and up `times` times,
  // with Shift held around them all when asked.
  bool press(const std::string& key, int times = 1, bool shift = false) {
    nlohmann::json steps = nlohmann::json::array();
    if (shift) steps.push_back({{"type", "keyDown"}, {"value", kShift}});
    for (int i = 0; i < times; ++i) {
      steps.push_back({{"type", "keyDown"}, {"value", key}});
      steps.push_back({{"type", "keyUp"}, {"value", key}});
    }
    if (shift) steps.push_back({{"type", "keyUp"}, {"value", kShift}});
    nlohmann::json body = {
        {"actions", {{{"type", "key"}, {"id", "keyboard"}, {"actions", steps}}}}};
    auto r = client_->Post("/session/" + session_ + "/actions", body.dump(), "application/json");
    return r && r->status == 200;
  }
  static constexpr const char* kTab = "\xEE\x80\x84";     // U+E004
  static constexpr const char* kEnter = "\xEE\x80\x87";   // U+E007
  static constexpr const char* kShift = "\xEE\x80\x88";   // U+E008
  static constexpr const char* kEscape = "\xEE\x80\x8C";  // U+E00C

  // A click through the driver's input events: a user gesture for the page.
  bool click(const std::string& css) {
    nlohmann::json find = {{"using", "css selector"}, {"value", css}};
    auto r = client_->Post("/session/" + session_ + "/element", find.dump(), "application/json");
    if (!r) return false;
    auto body = nlohmann::json::parse(r->body, nullptr, false);
    if (!body.is_object() || !body["value"].is_object() || body["value"].empty()) return false;
    std::string id = body["value"].begin().value().get<std::string>();
    auto c = client_->Post("/session/" + session_ + "/element/" + id + "/click", "{}",
                           "application/json");
    return c && c->status == 200;
  }

 private:
  nlohmann::json execute(const char* kind, const std::string& script, nlohmann::json args) {
    nlohmann::json req = {{"script", script},
                          {"args", args.is_array() ? args : nlohmann::json::array()}};
    auto r =
        client_->Post("/session/" + session_ + "/execute/" + kind, req.dump(), "application/json");
    if (!r) return nullptr;
    auto body = nlohmann::json::parse(r->body, nullptr, false);
    return body.is_object() ? body["value"] : nlohmann::json();
  }

  pid_t driver_ = -1;
  std::unique_ptr<httplib::Client> client_;
  std::string session_;
};

// Waits until a script expression in the page is truthy.
inline bool until(Driven& page, const std::string& expression, std::chrono::milliseconds limit) {
  return x11::eventually([&] { return page.run("return !!(" + expression + ");") == true; }, limit);
}

// The text of the first element that matches (`member` is "textContent" or
// "innerText"), or "<none>".
inline std::string text_of(Driven& page, const std::string& selector,
                           const std::string& member = "textContent") {
  nlohmann::json v = page.run("return document.querySelector(" + nlohmann::json(selector).dump() +
                              ")?." + member + " ?? null;");
  return v.is_string() ? v.get<std::string>() : std::string("<none>");
}

// The content-policy violations the test build's page recorded.
inline nlohmann::json violations(Driven& page) {
  return page.run("return window.__BREVANTO_TEST_CSP_VIOLATIONS__;");
}

}  // namespace brevanto::test::webdriver
