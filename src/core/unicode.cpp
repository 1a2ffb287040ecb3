/*
 * Repairs ill-formed UTF-8 and lower-cases text. Pure ASCII is lowered in place on a copy; other
 * text is repaired first, widened to UTF-16 for ICU, then encoded back, so ICU gets well-formed
 * input.
 */
#include "core/unicode.hpp"

#include "core/utf8.hpp"

#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <algorithm>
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

// Takes `c` to be a valid code point and does not check it. U+0307 takes the two-byte branch: 0xC0
// | 0x0C = 0xCC, then 0x80 | 0x07 = 0x87.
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

}  // namespace

std::string to_valid_utf8(std::string_view s) {
  return to_valid_utf8(s, std::string::npos);
}

std::string to_valid_utf8(std::string_view s, std::size_t max_bytes) {
  if (s.size() <= max_bytes && utf8::valid(s)) return std::string(s);
  std::string out;
  out.reserve(std::min(s.size(), max_bytes) + 8);
  std::size_t i = 0;
  // The limit is tested before each character, so the result may pass it by one whole character
  // and is never split. With a limit of 3, "abcdef" gives "abcd", whose size tells the caller that
  // the limit was passed.
  while (i < s.size() && out.size() <= max_bytes) {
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
  // UTF-16 never needs more units than UTF-8 needs bytes; the extra one is for the terminator.
  std::vector<UChar> wide(valid.size() + 1);
  std::int32_t wide_len = 0;
  UErrorCode err = U_ZERO_ERROR;
  u_strFromUTF8(wide.data(), static_cast<std::int32_t>(wide.size()), &wide_len, valid.data(),
                static_cast<std::int32_t>(valid.size()), &err);
  // If ICU fails, the caller gets the repaired text with its case unchanged.
  if (U_FAILURE(err)) return valid;
  // Lower-casing can lengthen text, so each unit has room to become three.
  std::vector<UChar> lower(static_cast<std::size_t>(wide_len) * 3 + 1);
  err = U_ZERO_ERROR;
  std::int32_t lower_len = u_strToLower(lower.data(), static_cast<std::int32_t>(lower.size()),
                                        wide.data(), wide_len, "", &err);
  if (U_FAILURE(err)) return valid;
  std::string out;
  out.reserve(valid.size() + 8);
  for (std::int32_t i = 0; i < lower_len;) {
    UChar32 c = 0;
    // Joins a surrogate pair into one code point and moves `i` past both units, so such a letter
    // is written as one four-byte sequence.
    U16_NEXT(lower.data(), i, lower_len, c);
    append(out, static_cast<char32_t>(c));
  }
  return out;
}

}  // namespace brevanto::unicode
