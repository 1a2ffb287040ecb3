// The scheme and host of an absolute address, read the way browsers read
// them (WHATWG URL rules for the authority of http, https, ws, wss and ftp
// addresses). Used wherever a decision hangs on which host an address names.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brevanto::url {

enum class HostKind { Domain, Ipv4, Ipv6 };

struct Origin {
  std::string scheme;  // lower-cased
  std::string host;    // lower-cased; empty for schemes that have no authority here
  HostKind kind = HostKind::Domain;
  std::optional<std::uint16_t> port;
};

// Reads an absolute address. Gives nothing when it does not parse: no scheme,
// an empty or malformed host, a bad port. A host with characters outside
// ASCII (after percent-decoding) is refused as well: its IDNA form is not
// computed here, and such look-alike names are never the operator's.
std::optional<Origin> parse_origin(std::string_view text);

// Decodes every "%" followed by two hex digits; any other "%" stays as it is.
std::string percent_decode(std::string_view s);

}  // namespace brevanto::url
