/*
 * Handles text as raw bytes: the trimmers narrow a view from both ends, while the case, hex and
 * log helpers build new strings or compare byte by byte. A trimmed view points into the caller's
 * buffer, so it is good only as long as that buffer is. Nothing is shared between calls, so they
 * may come in any order.
 */
#include "core/strings.hpp"

#include <cctype>
#include <cstdint>

#include "core/utf8.hpp"

namespace brevanto::strings {
namespace {

bool is_space(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Length of the white-space character starting at `i`, or 0.
std::size_t space_at(std::string_view s, std::size_t i) {
  // Reads without a bounds check, so each multi-byte test below compares the size before it looks
  // at a later byte. The caller must pass an `i` inside the text.
  auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(s[i + k]); };
  const std::uint8_t c0 = b(0);
  if (c0 < 0x80) return is_space(c0) ? 1 : 0;
  if ((c0 & 0xE0) == 0xC0 && i + 1 < s.size() && (b(1) & 0xC0) == 0x80) {
    return is_space(char32_t(((c0 & 0x1F) << 6) | (b(1) & 0x3F))) ? 2 : 0;
  }
  // The ideographic space E3 80 80 gives 3 << 12 = 0x3000 and so a length of 3.
  if ((c0 & 0xF0) == 0xE0 && i + 2 < s.size() && (b(1) & 0xC0) == 0x80 && (b(2) & 0xC0) == 0x80) {
    char32_t cp = ((c0 & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    return is_space(cp) ? 3 : 0;
  }
  // No white-space character lies above U+FFFF, so four-byte sequences end here along with stray
  // bytes.
  return 0;
}

// Start of the UTF-8 character that ends just before `end`.
std::size_t char_start_before(std::string_view s, std::size_t end) {
  // Needs `end` above 0. It steps back over at most three continuation bytes, the most a character
  // can have.
  std::size_t i = end - 1;
  for (int k = 0; k < 3 && i > 0 && (static_cast<std::uint8_t>(s[i]) & 0xC0) == 0x80; ++k) --i;
  return i;
}

}  // namespace

std::string_view trim_space(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t n = space_at(s, begin);
    if (n == 0) break;
    begin += n;
  }
  std::size_t end = s.size();
  while (end > begin) {
    std::size_t start = char_start_before(s, end);
    // The length must match exactly: in E2 80 A8 80 the separator takes three bytes of four, so
    // the stray last byte stays and trimming stops. `start` can fall before `begin` when stray
    // continuation bytes follow a space already trimmed at the front.
    if (start < begin || space_at(s, start) != end - start) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

std::string_view trim_ascii_space(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool equal_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

std::string to_hex(const void* data, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  const auto* p = static_cast<const std::uint8_t*>(data);
  std::string out(size * 2, '0');
  for (std::size_t i = 0; i < size; ++i) {
    // The high half comes first: 0x1F becomes "1", then "f".
    out[2 * i] = kDigits[p[i] >> 4];
    out[2 * i + 1] = kDigits[p[i] & 0x0F];
  }
  return out;
}

std::string escape_for_log(std::string_view text, std::size_t max_bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  const bool cut = text.size() > max_bytes;
  // The cut may split a character. Its remaining bytes then fail the `whole` test below and come
  // out as escapes: C3 A9 cut after one byte gives "\xc3".
  if (cut) text = text.substr(0, max_bytes);
  std::string out;
  out.reserve(text.size() + 8);
  auto escape_byte = [&](std::uint8_t b) {
    out += "\\x";
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0F];
  };
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<std::uint8_t>(text[i]);
    if (b < 0x80) {
      switch (b) {
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\\':
          // Doubled so that a backslash and "n" in the input can be told from an escaped line end.
          out += "\\\\";
          break;
        default:
          if (b < 0x20 || b == 0x7F) {
            escape_byte(b);
          } else {
            out += static_cast<char>(b);
          }
      }
      ++i;
      continue;
    }
    // A stray continuation byte gets length 1 and is therefore escaped.
    const std::size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    std::string_view seq = text.substr(i, len);
    // A lead byte at the end of the text has no continuation to look at.
    const bool whole = seq.size() == len;
    // C1 controls and the Unicode line and paragraph separators break lines
    // in some viewers as well.
    const bool breaks =
        seq == "\xE2\x80\xA8" || seq == "\xE2\x80\xA9" ||
        (whole && len == 2 && b == 0xC2 && static_cast<std::uint8_t>(seq[1]) < 0xA0);
    if (whole && len > 1 && utf8::valid(seq) && !breaks) {
      out += seq;
      i += len;
    } else {
      escape_byte(b);
      // Moves on by one byte only, so the bytes after a bad lead are judged afresh and valid text
      // behind it survives.
      ++i;
    }
  }
  if (cut) out += "…";
  return out;
}

}  // namespace brevanto::strings
