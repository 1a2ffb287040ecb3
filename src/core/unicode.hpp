// UTF-8 text helpers: validation, lossy conversion of file-system bytes,
// Unicode white space and the full Unicode lower-case mapping.
#pragma once
#include <string>
#include <string_view>

namespace brevanto::unicode {

// Whether `s` is well-formed UTF-8 (no overlong forms, surrogates or code
// points above U+10FFFF).
bool is_valid_utf8(std::string_view s);

// `s` with every ill-formed sequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view s);

// Whether the code point has the Unicode White_Space property.
bool is_white_space(char32_t c);

// `s` without leading and trailing Unicode white space.
std::string_view trim(std::string_view s);

// Empty, or Unicode white space only.
inline bool is_blank(std::string_view s) {
  return trim(s).empty();
}

// The full (locale-independent) Unicode lower-case mapping of UTF-8 text.
// Ill-formed input is lower-cased after replacing bad sequences.
std::string to_lower(std::string_view s);

}  // namespace brevanto::unicode
