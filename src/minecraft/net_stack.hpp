// Whether the game's JVM is told to keep to the IPv4 network stack: forced
// on, left to the JVM's dual stack, or decided by whether this machine has
// a usable IPv4 route. Decided afresh for every command line; nothing is
// kept between calls.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace brevanto::minecraft::net_stack {

enum class Ipv4Mode { Auto, Force, Dual };

// The environment variable whose non-blank value overrides the remote mode.
inline constexpr const char* kIpv4Env = "BREVANTO_JVM_IPV4";
inline constexpr std::string_view kIpv4Option = "-Djava.net.preferIPv4Stack=true";

// "1", "on", "yes", "true", "force": Force; "0", "no", "off", "false",
// "dual": Dual; anything else (the empty text, "auto"): Auto. Surrounding
// white space and the case of ASCII letters do not matter.
Ipv4Mode parse_ipv4_mode(std::string_view text);

// Whether a local address (host byte order) can carry IPv4 traffic out:
// not 0.0.0.0, not 255.255.255.255, not in 127.0.0.0/8.
bool usable_ipv4_address(std::uint32_t address);

// Whether a UDP socket connected (without sending) towards 1.1.1.1:53 gets
// a local IPv4 address that is neither a wildcard, a broadcast nor a
// loopback address. Every failure means no.
bool has_ipv4_route();

// The IPv4 option for this launch, or nothing: the mode of the environment
// variable when it is set to valid, non-blank text, else that of
// `remote_mode`; Auto asks `route_probe` (has_ipv4_route when empty).
// Never fails, logs nothing.
std::optional<std::string> ipv4_jvm_option(std::string_view remote_mode,
                                           const std::function<bool()>& route_probe = {});

}  // namespace brevanto::minecraft::net_stack
