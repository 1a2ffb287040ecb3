#include "core/unicode.hpp"

#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <vector>

namespace brevanto::unicode {
namespace {

// Decodes one code point at `i`; returns a negative value for an ill-formed
// sequence and advances `i` past the maximal ill-formed subpart.
std::int32_t next(std::string_view s, std::size_t& i) {
  UChar32 c = 0;
  auto len = static_cast<std::int32_t>(s.size());
  auto pos = static_cast<std::int32_t>(i);
  U8_NEXT(reinterpret_cast<const std::uint8_t*>(s.data()), pos, len, c);
  i = static_cast<std::size_t>(pos);
  return c;
}

void append(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The code point that ends just before `end`, or -1 when the bytes there
// do not form one.
std::int32_t previous(std::string_view s, std::size_t& end) {
  std::size_t start = end;
  while (start > 0 && end - start < 4) {
    --start;
    if ((static_cast<unsigned char>(s[start]) & 0xC0) != 0x80) break;
  }
  std::size_t i = start;
  std::int32_t c = next(s, i);
  if (c < 0 || i != end) return -1;
  end = start;
  return c;
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    if (next(s, i) < 0) return false;
  }
  return true;
}

std::string to_valid_utf8(std::string_view s) {
  if (is_valid_utf8(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t start = i;
    std::int32_t c = next(s, i);
    if (c < 0) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(s.substr(start, i - start));
    }
  }
  return out;
}

bool is_white_space(char32_t c) {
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

std::string_view trim(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t i = begin;
    std::int32_t c = next(s, i);
    if (c < 0 || !is_white_space(static_cast<char32_t>(c))) break;
    begin = i;
  }
  std::size_t end = s.size();
  while (end > begin) {
    std::size_t e = end;
    std::int32_t c = previous(s, e);
    if (c < 0 || !is_white_space(static_cast<char32_t>(c))) break;
    end = e;
  }
  return s.substr(begin, end - begin);
}

std::string to_lower(std::string_view s) {
  bool ascii = true;
  for (char ch : s) {
    if (static_cast<unsigned char>(ch) >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii) {
    std::string out(s);
    for (char& ch : out) {
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    return out;
  }
  // Through UTF-16 because ICU's full case mapping (with its one-to-many
  // forms such as U+0130) works there.
  std::string valid = to_valid_utf8(s);
  std::vector<UChar> wide(valid.size() + 1);
  std::int32_t wide_len = 0;
  UErrorCode err = U_ZERO_ERROR;
  u_strFromUTF8(wide.data(), static_cast<std::int32_t>(wide.size()), &wide_len, valid.data(),
                static_cast<std::int32_t>(valid.size()), &err);
  if (U_FAILURE(err)) return valid;
  std::vector<UChar> lower(static_cast<std::size_t>(wide_len) * 3 + 1);
  err = U_ZERO_ERROR;
  std::int32_t lower_len = u_strToLower(lower.data(), static_cast<std::int32_t>(lower.size()),
                                        wide.data(), wide_len, "", &err);
  if (U_FAILURE(err)) return valid;
  std::string out;
  out.reserve(valid.size() + 8);
  for (std::int32_t i = 0; i < lower_len;) {
    UChar32 c = 0;
    U16_NEXT(lower.data(), i, lower_len, c);
    append(out, static_cast<char32_t>(c));
  }
  return out;
}

}  // namespace brevanto::unicode
