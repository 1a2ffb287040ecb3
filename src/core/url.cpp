#include "core/url.hpp"

#include <curl/curl.h>

#include <charconv>
#include <string>

#include "core/strings.hpp"

namespace brevanto::url {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = strings::ascii_lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::optional<std::string> part(CURLU* u, CURLUPart which) {
  char* out = nullptr;
  if (curl_url_get(u, which, &out, 0) != CURLUE_OK || out == nullptr) return std::nullopt;
  std::string s(out);
  curl_free(out);
  return s;
}

// libcurl writes an IPv4 address of any accepted form ("127.1", "0x7f.0.0.1")
// as four decimal parts.
bool dotted_quad(std::string_view host) {
  int dots = 0;
  for (char c : host) {
    if (c == '.') {
      ++dots;
    } else if (c < '0' || c > '9') {
      return false;
    }
  }
  return dots == 3;
}

// Whether a "\" stands before the path: in the text from the scheme up to
// the first "/", "?" or "#" after the slashes that lead to the host.
bool backslash_before_path(std::string_view text) {
  std::size_t i = text.find(':');
  if (i == std::string_view::npos) return text.find('\\') != std::string_view::npos;
  ++i;
  while (i < text.size() && text[i] == '/') ++i;
  std::size_t end = text.find_first_of("/?#", i);
  return text.substr(0, end).find('\\') != std::string_view::npos;
}

}  // namespace

void Address::Free::operator()(Curl_URL* u) const {
  curl_url_cleanup(u);
}

std::optional<Address> Address::parse(std::string_view text) {
  std::unique_ptr<Curl_URL, Free> u(curl_url());
  // The C string would end at a NUL that the text goes on after.
  if (!u || text.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string copy(text);
  if (curl_url_set(u.get(), CURLUPART_URL, copy.c_str(), 0) != CURLUE_OK) return std::nullopt;

  Origin o;
  auto scheme = part(u.get(), CURLUPART_SCHEME);
  auto host = part(u.get(), CURLUPART_HOST);
  if (!scheme || !host || host->empty()) return std::nullopt;
  o.scheme = strings::ascii_lower(*scheme);
  o.host = strings::ascii_lower(*host);
  if (o.host.front() == '[') {
    o.kind = HostKind::Ipv6;
  } else if (dotted_quad(o.host)) {
    o.kind = HostKind::Ipv4;
  }
  if (auto port = part(u.get(), CURLUPART_PORT)) {
    std::uint16_t p = 0;  // libcurl accepts digits up to 65535 only
    if (std::from_chars(port->data(), port->data() + port->size(), p).ec != std::errc{}) {
      return std::nullopt;
    }
    o.port = p;
  }
  // An empty user name ("https://@host/") is user information too.
  o.user_info = part(u.get(), CURLUPART_USER).has_value() ||
                part(u.get(), CURLUPART_PASSWORD).has_value() ||
                part(u.get(), CURLUPART_OPTIONS).has_value();
  o.backslash = backslash_before_path(text);
  return Address(std::move(u), std::move(o));
}

std::optional<Origin> parse_origin(std::string_view text) {
  auto address = Address::parse(text);
  if (!address) return std::nullopt;
  return address->origin();
}

std::optional<std::string> plain_https_host(std::string_view text) {
  auto o = parse_origin(text);
  if (!o || o->scheme != "https" || o->user_info || o->backslash) return std::nullopt;
  return std::move(o->host);
}

std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

}  // namespace brevanto::url
