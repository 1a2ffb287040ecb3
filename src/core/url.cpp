#include "core/url.hpp"

#include <vector>

namespace brevanto::url {
namespace {

bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  c = lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp";
}

// Leading and trailing C0 controls and spaces go; tabs and line breaks go
// wherever they are.
std::string preprocess(std::string_view text) {
  std::size_t b = 0, e = text.size();
  while (b < e && static_cast<unsigned char>(text[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(text[e - 1]) <= 0x20) --e;
  std::string out;
  out.reserve(e - b);
  for (std::size_t i = b; i < e; ++i) {
    char c = text[i];
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  }
  return out;
}

bool forbidden_in_domain(unsigned char c) {
  if (c <= 0x20 || c == 0x7f) return true;
  switch (c) {
    case '#':
    case '%':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

// One part of an IPv4 address: decimal, 0x hexadecimal or 0-led octal.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int base = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    base = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    base = 8;
    part.remove_prefix(1);
  }
  if (part.empty()) return 0;
  std::uint64_t v = 0;
  for (char c : part) {
    int d = hex_value(c);
    if (d < 0 || d >= base) return std::nullopt;
    v = v * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
    if (v > 0xffffffffULL) v = 0x100000000ULL;  // stays out of range, no overflow
  }
  return v;
}

std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == '.') {
      parts.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

bool ends_in_number(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty()) {
    bool digits = true;
    for (char c : last) digits = digits && is_digit(c);
    if (digits) return true;
  }
  return ipv4_number(last).has_value() && last.size() >= 2 && last[0] == '0' &&
         (last[1] == 'x' || last[1] == 'X');
}

std::optional<std::string> parse_ipv4(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> nums;
  for (auto p : parts) {
    auto n = ipv4_number(p);
    if (!n) return std::nullopt;
    nums.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < nums.size(); ++i) {
    if (nums[i] > 255) return std::nullopt;
  }
  std::uint64_t limit = 1ULL << (8 * (5 - nums.size()));
  if (nums.back() >= limit) return std::nullopt;
  std::uint64_t v = nums.back();
  for (std::size_t i = 0; i + 1 < nums.size(); ++i) v += nums[i] << (8 * (3 - i));
  return std::to_string((v >> 24) & 255) + "." + std::to_string((v >> 16) & 255) + "." +
         std::to_string((v >> 8) & 255) + "." + std::to_string(v & 255);
}

bool plausible_ipv6(std::string_view inner) {
  if (inner.empty()) return false;
  for (char c : inner) {
    if (!(hex_value(c) >= 0 || c == ':' || c == '.')) return false;
  }
  return inner.find(':') != std::string_view::npos;
}

}  // namespace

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

std::optional<Origin> parse_origin(std::string_view text) {
  const std::string input = preprocess(text);
  std::string_view s = input;

  // Scheme.
  if (s.empty() || !is_alpha(s[0])) return std::nullopt;
  std::size_t i = 1;
  while (i < s.size() &&
         (is_alpha(s[i]) || is_digit(s[i]) || s[i] == '+' || s[i] == '-' || s[i] == '.')) {
    ++i;
  }
  if (i >= s.size() || s[i] != ':') return std::nullopt;
  Origin o;
  for (char c : s.substr(0, i)) o.scheme.push_back(lower(c));
  s.remove_prefix(i + 1);
  if (!is_special(o.scheme)) return o;

  // Any run of slashes and backslashes leads to the authority, which ends at
  // the first of / \ ? #.
  while (!s.empty() && (s[0] == '/' || s[0] == '\\')) s.remove_prefix(1);
  std::size_t end = s.find_first_of("/\\?#");
  std::string_view authority = s.substr(0, end);

  // User info ends at the last "@".
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
    if (authority.empty()) return std::nullopt;
  }

  // Host and port: the port follows the last ":" outside brackets.
  std::string_view host = authority;
  std::string_view port;
  bool bracket = false;
  for (std::size_t k = 0; k < authority.size(); ++k) {
    char c = authority[k];
    if (c == '[') bracket = true;
    if (c == ']') bracket = false;
    if (c == ':' && !bracket) {
      host = authority.substr(0, k);
      port = authority.substr(k + 1);
      break;
    }
  }
  if (host.empty()) return std::nullopt;
  if (!port.empty()) {
    std::uint32_t p = 0;
    for (char c : port) {
      if (!is_digit(c)) return std::nullopt;
      p = p * 10 + static_cast<std::uint32_t>(c - '0');
      if (p > 65535) return std::nullopt;
    }
    o.port = static_cast<std::uint16_t>(p);
  }

  if (host.front() == '[') {
    if (host.size() < 2 || host.back() != ']' || !plausible_ipv6(host.substr(1, host.size() - 2)))
      return std::nullopt;
    o.kind = HostKind::Ipv6;
    for (char c : host) o.host.push_back(lower(c));
    return o;
  }

  const std::string decoded = percent_decode(host);
  std::string domain;
  for (char c : decoded) {
    auto u = static_cast<unsigned char>(c);
    if (u >= 0x80 || forbidden_in_domain(u)) return std::nullopt;
    domain.push_back(lower(c));
  }
  if (ends_in_number(domain)) {
    auto v4 = parse_ipv4(domain);
    if (!v4) return std::nullopt;
    o.kind = HostKind::Ipv4;
    o.host = *v4;
    return o;
  }
  o.host = std::move(domain);
  return o;
}

}  // namespace brevanto::url
