/*
 * Turns a host and port into dotted IPv4 texts with the blocking system resolver, logging a failed
 * lookup and returning an empty list for it.
 */
#include "minecraft/session_probe.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include "core/log.hpp"
#include "core/strings.hpp"

namespace brevanto::minecraft::session_probe {
namespace {
constexpr std::string_view kLog = "Brevanto::minecraft::session_probe";
}

std::vector<std::string> resolve(std::string_view host, std::uint16_t port) {
  std::vector<std::string> out;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type the resolver may repeat each address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string name(host);
  const std::string service = std::to_string(port);
  if (int rc = ::getaddrinfo(name.c_str(), service.c_str(), &hints, &found); rc != 0) {
    log::warn(kLog, "[Gate] Не удалось разрешить адрес сервера {}: {}",
              strings::escape_for_log(host), ::gai_strerror(rc));
    return out;
  }
  // Both families are requested, so a host with IPv6 addresses alone resolves without a warning
  // and still yields an empty list.
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    if (a->ai_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN] = {};
    const auto* in = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
    if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) out.emplace_back(text);
  }
  ::freeaddrinfo(found);
  return out;
}

}  // namespace brevanto::minecraft::session_probe
