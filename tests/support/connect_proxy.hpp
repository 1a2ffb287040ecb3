// A loopback HTTP proxy that answers CONNECT the way proxies do: "200
// Connection established", then the bytes of both sides relayed as they
// come. While one is alive, https_proxy in the environment names it, so
// the HTTPS client (which takes its proxy from the environment) goes
// through it. Tunnels end where the client asks (with the loopback
// operator, at its port), or all at one port the test names, for example
// a peer that speaks no TLS. Only loopback targets are served.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace brevanto::test {

class ConnectProxy {
 public:
  ConnectProxy();
  ~ConnectProxy();
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;

  // Every later tunnel ends at 127.0.0.1:port, whatever was asked.
  void tunnel_to(std::uint16_t port);

  // The "host:port" of each CONNECT, in the order asked.
  std::vector<std::string> targets() const;
  std::uint16_t port() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace brevanto::test
