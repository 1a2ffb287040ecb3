// Small text helpers shared by modules that read outside input.
#pragma once
#include <string>
#include <string_view>

namespace brevanto::strings {

// Removes Unicode white space (the White_Space property) from both ends of
// UTF-8 text. Bytes that are not valid UTF-8 are kept as they are.
std::string_view trim_space(std::string_view text);

// Lower-cases the ASCII letters; every other byte stays as it is.
std::string ascii_lower(std::string_view text);

// Lowercase hexadecimal of bytes.
std::string to_hex(const void* data, std::size_t size);

}  // namespace brevanto::strings
