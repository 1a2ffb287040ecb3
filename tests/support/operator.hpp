// The loopback operator: a real HTTPS server on an ephemeral 127.0.0.1 port
// that answers for every host name of the test deployment. While one is
// alive, the test build's HTTPS client (and every child process started
// meanwhile) connects to it whatever host an address names, and TLS still
// checks that name against the test certificate. A plain-http listener
// stands beside it for addresses on port 80.
//
// Routes are keyed by host and path (the query is not part of the key) and
// can be changed at any time; a request to no route gets 404. Every request
// is logged for the test to assert on.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brevanto::test {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// What a route answers.
struct Reply {
  int status = 200;
  std::string body;
  std::string content_type = "text/plain; charset=utf-8";
  HeaderList headers;
  std::chrono::milliseconds delay{0};     // wait before the response head
  std::string location;                   // redirect here (with `status`, 302 by default)
  bool never_answer = false;              // hold the request until the operator stops
  std::optional<std::size_t> drop_after;  // close the connection after so many body bytes
  bool endless = false;                   // stream body bytes without end
  // Send so many body bytes (of a body announced whole), then fall silent,
  // the connection held open until the operator stops: a stalled mirror.
  std::optional<std::size_t> stall_after;
  bool ignore_range = false;  // answer 200 with the whole body to a Range request

  static Reply text(std::string body, int status = 200);
  static Reply redirect(std::string location, int status = 302);
};

// One request as the operator saw it.
struct Seen {
  bool tls = true;
  int remote_port = 0;  // the client's port: equal ports mean one reused connection
  std::string method;
  std::string host;  // lower-case, without port
  std::string path;
  std::string query;  // without "?"
  HeaderList headers;
  std::string body;

  std::size_t count(std::string_view header_name) const;
  std::optional<std::string> header(std::string_view header_name) const;
};

class Operator {
 public:
  Operator();  // starts both listeners and routes the client to them
  // The same with the keep-alive of a production server: an idle connection
  // stays open `keep_alive` and serves up to `requests_per_connection`
  // requests (the default one closes an idle connection after a second).
  Operator(std::chrono::seconds keep_alive, std::size_t requests_per_connection);
  ~Operator();
  Operator(const Operator&) = delete;
  Operator& operator=(const Operator&) = delete;

  void route(std::string_view host, std::string_view path, Reply reply);
  void route(std::string_view host, std::string_view path,
             std::function<Reply(const Seen&)> handler);

  // "https://<host><path>" and "http://<host><path>".
  static std::string url(std::string_view host, std::string_view path);
  static std::string http_url(std::string_view host, std::string_view path);

  std::vector<Seen> requests() const;
  std::vector<Seen> requests(std::string_view host, std::string_view path) const;
  std::size_t count(std::string_view host, std::string_view path) const;

  std::uint16_t port() const;
  std::uint16_t http_port() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace brevanto::test
