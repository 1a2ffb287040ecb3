// Where an address leads, read by libcurl's own URL parser. Every request is
// made from such a reading (`Address` hands its parsed handle to the
// transfer), and every host check is decided on one as well, so a check
// never sees another host than the one connected to: browsers end the host
// of "https://a.test\@b.test/" at the backslash, libcurl connects to b.test.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct Curl_URL;  // libcurl's CURLU

namespace brevanto::url {

enum class HostKind { Domain, Ipv4, Ipv6 };

struct Origin {
  std::string scheme;  // lower-cased
  // Lower-cased ASCII letters, percent-escapes decoded, an IPv4 address in
  // its dotted form, an IPv6 literal in brackets. Other bytes stay as given
  // (libcurl converts such a name by IDNA only when it connects).
  std::string host;
  HostKind kind = HostKind::Domain;
  std::optional<std::uint16_t> port;  // only when the address names one
  bool user_info = false;             // a user name or password before the host ("@")
  bool backslash = false;             // a "\" before the path, where browsers end the host
};

// An address as libcurl parsed it, for a request to be made from.
class Address {
 public:
  // Nothing when libcurl refuses the text (no scheme it knows, a malformed
  // host or port, white space ...). Nothing is trimmed first.
  static std::optional<Address> parse(std::string_view text);

  const Origin& origin() const { return origin_; }
  // The parsed handle for CURLOPT_CURLU; the caller frees it with
  // curl_url_cleanup.
  Curl_URL* release() { return handle_.release(); }

 private:
  struct Free {
    void operator()(Curl_URL* u) const;
  };
  Address(std::unique_ptr<Curl_URL, Free> handle, Origin origin)
      : handle_(std::move(handle)), origin_(std::move(origin)) {}
  std::unique_ptr<Curl_URL, Free> handle_;
  Origin origin_;
};

std::optional<Origin> parse_origin(std::string_view text);

// The host of a plain https address, or nothing: the scheme is https, and
// no user information and no backslash stand before the path, forms that
// exist to make one host look like another. Host allow-lists compare this
// byte for byte.
std::optional<std::string> plain_https_host(std::string_view text);

// Decodes every "%" followed by two hex digits; any other "%" stays as it is.
std::string percent_decode(std::string_view s);

}  // namespace brevanto::url
