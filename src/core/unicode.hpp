// Unicode beyond validation and trimming (core/utf8, core/strings): the
// lossy conversion of file-system bytes to text, the blank test, and the
// full Unicode lower-case mapping.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "core/strings.hpp"

namespace brevanto::unicode {

// `s` with every ill-formed UTF-8 sequence replaced by U+FFFD, one for
// each maximal subpart (the longest start of a well-formed sequence there,
// else a single byte), as the Unicode standard recommends: the one lossy
// reading of bytes as text in the launcher.
std::string to_valid_utf8(std::string_view s);
// The same, ending once the text is longer than `max_bytes`: a caller that
// refuses such text need not build it whole.
std::string to_valid_utf8(std::string_view s, std::size_t max_bytes);

// Empty, or Unicode white space only.
inline bool is_blank(std::string_view s) {
  return strings::trim_space(s).empty();
}

// The full (locale-independent) Unicode lower-case mapping of UTF-8 text.
// Ill-formed input is lower-cased after replacing bad sequences.
std::string to_lower(std::string_view s);

}  // namespace brevanto::unicode
