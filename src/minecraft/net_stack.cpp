/*
 * Decides whether the game's command line gets the IPv4 option. A mode word is chosen from the
 * environment or the remote settings and parsed; Force and Dual settle the answer at once, and
 * only Auto looks at the machine, by asking the system which local address it would use towards an
 * outside host.
 */
#include "minecraft/net_stack.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdlib>

#include "core/files.hpp"
#include "core/strings.hpp"
#include "core/unicode.hpp"
#include "core/utf8.hpp"

namespace brevanto::minecraft::net_stack {

Ipv4Mode parse_ipv4_mode(std::string_view text) {
  // " ON " becomes "on" and means Force; the lists below therefore hold lower-case words only.
  const std::string word = strings::ascii_lower(strings::trim_space(text));
  static constexpr std::array<std::string_view, 5> force{"1", "on", "yes", "true", "force"};
  static constexpr std::array<std::string_view, 5> dual{"0", "no", "off", "false", "dual"};
  for (auto w : force) {
    if (word == w) return Ipv4Mode::Force;
  }
  for (auto w : dual) {
    if (word == w) return Ipv4Mode::Dual;
  }
  return Ipv4Mode::Auto;
}

bool usable_ipv4_address(std::uint32_t a) {
  return a != 0 && a != 0xFFFFFFFFu && (a >> 24) != 127;
}

bool has_ipv4_route() {
  files::Fd sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!sock.valid()) return false;
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(sock.get(), reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) return false;
  // Connecting a UDP socket sends nothing: the system only picks the route
  // and with it the local address.
  sockaddr_in probe{};
  probe.sin_family = AF_INET;
  probe.sin_port = htons(53);
  probe.sin_addr.s_addr = htonl(0x01010101);  // 1.1.1.1
  // Without a matching route the connect itself fails, which already answers the question.
  if (::connect(sock.get(), reinterpret_cast<const sockaddr*>(&probe), sizeof probe) != 0) {
    return false;
  }
  sockaddr_storage local{};
  socklen_t len = sizeof local;
  if (::getsockname(sock.get(), reinterpret_cast<sockaddr*>(&local), &len) != 0) return false;
  if (local.ss_family != AF_INET) return false;
  // The socket gives network byte order, while usable_ipv4_address expects host order.
  const std::uint32_t a = ntohl(reinterpret_cast<const sockaddr_in&>(local).sin_addr.s_addr);
  return usable_ipv4_address(a);
}

std::optional<std::string> ipv4_jvm_option(std::string_view remote_mode,
                                           const std::function<bool()>& route_probe) {
  std::string_view source = remote_mode;
  const char* env = std::getenv(kIpv4Env);
  // A set variable wins even with an unknown word: "maybe" over a remote "force" gives Auto.
  if (env && utf8::valid(env) && !unicode::is_blank(env)) source = env;
  switch (parse_ipv4_mode(source)) {
    case Ipv4Mode::Dual:
      return std::nullopt;
    case Ipv4Mode::Force:
      return std::string(kIpv4Option);
    case Ipv4Mode::Auto:
      break;
  }
  const bool route = route_probe ? route_probe() : has_ipv4_route();
  if (!route) return std::nullopt;
  return std::string(kIpv4Option);
}

}  // namespace brevanto::minecraft::net_stack
