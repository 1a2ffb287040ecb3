/*
 * Runs a small CONNECT proxy on a loopback port chosen by the kernel. One thread accepts
 * connections and gives each a thread of its own, which reads the request head, picks the port to
 * connect to and relays bytes until either side closes. These threads and the test share the
 * targets and the fixed port under one mutex, and an atomic flag tells them to stop. The
 * environment variables are changed once the port is known and put under the proxy's lifetime.
 */
#include "support/connect_proxy.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <thread>

#include "support/temp_home.hpp"

namespace brevanto::test {
namespace {

int connect_loopback(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return; without it SIGPIPE could
    // end the test process.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// "CONNECT 127.0.0.1:4433 HTTP/1.1" -> the port, when the host is loopback.
std::optional<std::uint16_t> loopback_port(std::string_view target) {
  auto colon = target.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = target.substr(0, colon);
  if (host != "127.0.0.1" && host != "localhost") return std::nullopt;
  int port = std::atoi(std::string(target.substr(colon + 1)).c_str());
  // atoi gives 0 for text that does not start with a number, so the range check refuses that too.
  if (port <= 0 || port > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(port);
}

}  // namespace

struct ConnectProxy::Impl {
  int listen_fd = -1;
  std::uint16_t port = 0;
  // Tunnels look at this flag between polls, so an idle one notices the stop within about 100 ms.
  std::atomic<bool> stopping{false};
  std::thread acceptor;

  // Guards tunnels, targets and fixed_port.
  mutable std::mutex mu;
  std::vector<std::thread> tunnels;
  std::vector<std::string> targets;
  std::optional<std::uint16_t> fixed_port;

  // Held by pointer because they can only be built once the port is known.
  std::unique_ptr<ScopedEnv> proxy_env, no_proxy, no_proxy_upper;

  void accept_loop() {
    while (!stopping) {
      int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;  // shut down
      }
      // Taken because the destructor swaps this list out under the same mutex.
      std::lock_guard lock(mu);
      tunnels.emplace_back([this, fd] { serve(fd); });
    }
  }

  // Waits up to a tenth of a second for `fd`; false once the proxy stops.
  bool readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    while (!stopping) {
      int r = ::poll(&p, 1, 100);
      if (r > 0) return true;
      if (r < 0 && errno != EINTR) return false;
    }
    return false;
  }

  void serve(int client) {
    std::string head;
    char buf[16 * 1024];
    // The head may arrive in pieces, so reading goes on until its blank line; the size limit stops
    // a client that never sends one.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 8192) {
      if (!readable(client)) break;
      ssize_t n = ::recv(client, buf, sizeof buf, 0);
      if (n <= 0) break;
      head.append(buf, static_cast<std::size_t>(n));
    }
    const auto end = head.find("\r\n\r\n");
    const auto line_end = head.find("\r\n");
    std::string_view line = std::string_view(head).substr(0, line_end);
    if (end == std::string::npos || !line.starts_with("CONNECT ")) {
      send_all(client, "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n");
      ::close(client);
      return;
    }
    std::string_view target = line.substr(8, line.find(' ', 8) - 8);
    std::optional<std::uint16_t> to;
    {
      std::lock_guard lock(mu);
      // Noted before connecting, so targets() also lists requests that are then answered with 502.
      targets.emplace_back(target);
      to = fixed_port ? fixed_port : loopback_port(target);
    }
    int server = to ? connect_loopback(*to) : -1;
    if (server < 0) {
      send_all(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
      ::close(client);
      return;
    }
    send_all(client, "HTTP/1.1 200 Connection established\r\nProxy-Agent: test\r\n\r\n");
    // Bytes the client sent after its head (a TLS hello, pipelined) go on.
    if (head.size() > end + 4) send_all(server, std::string_view(head).substr(end + 4));
    relay(client, server);
    ::close(server);
    ::close(client);
  }

  void relay(int a, int b) {
    char buf[16 * 1024];
    pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    while (!stopping) {
      int r = ::poll(p, 2, 100);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return;
      for (int i = 0; i < 2; ++i) {
        // Hang-ups and errors go to recv as well, which then returns 0 or less and ends the
        // tunnel.
        if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ssize_t n = ::recv(p[i].fd, buf, sizeof buf, 0);
        // p[1 - i] is the other side. When one side finishes, both directions end.
        if (n <= 0 || !send_all(p[1 - i].fd, {buf, static_cast<std::size_t>(n)})) return;
      }
    }
  }
};

ConnectProxy::ConnectProxy() : impl_(std::make_unique<Impl>()) {
  impl_->listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // The port was left at 0, so bind takes a free one and getsockname reads back which.
  if (impl_->listen_fd < 0 || ::bind(impl_->listen_fd, reinterpret_cast<sockaddr*>(&a), len) != 0 ||
      ::listen(impl_->listen_fd, 128) != 0 ||
      ::getsockname(impl_->listen_fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    std::abort();
  }
  impl_->port = ntohs(a.sin_port);
  impl_->proxy_env =
      std::make_unique<ScopedEnv>("https_proxy", "http://127.0.0.1:" + std::to_string(impl_->port));
  impl_->no_proxy = std::make_unique<ScopedEnv>("no_proxy", std::nullopt);
  impl_->no_proxy_upper = std::make_unique<ScopedEnv>("NO_PROXY", std::nullopt);
  // Started last, when the socket listens and the port is set; clients connecting earlier wait in
  // the listen queue.
  impl_->acceptor = std::thread([this] { impl_->accept_loop(); });
}

ConnectProxy::~ConnectProxy() {
  // Set before the shutdown, which wakes the accept call that the acceptor blocks in.
  impl_->stopping = true;
  ::shutdown(impl_->listen_fd, SHUT_RDWR);
  // After this join no new tunnel can be added, so the list swapped out below is complete.
  impl_->acceptor.join();
  ::close(impl_->listen_fd);
  std::vector<std::thread> tunnels;
  {
    std::lock_guard lock(impl_->mu);
    tunnels.swap(impl_->tunnels);
  }
  // Joined without the mutex, since a tunnel may still need it to record its target; holding it
  // here could deadlock.
  for (auto& t : tunnels) t.join();
}

void ConnectProxy::tunnel_to(std::uint16_t port) {
  std::lock_guard lock(impl_->mu);
  impl_->fixed_port = port;
}

std::vector<std::string> ConnectProxy::targets() const {
  std::lock_guard lock(impl_->mu);
  return impl_->targets;
}

std::uint16_t ConnectProxy::port() const {
  // Needs no lock: the port is written only in the constructor, before the acceptor thread starts.
  return impl_->port;
}

}  // namespace brevanto::test
