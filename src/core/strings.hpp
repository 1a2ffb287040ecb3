// Small text helpers shared by modules that read outside input.
#pragma once
#include <string>
#include <string_view>

namespace brevanto::strings {

// Removes Unicode white space (the White_Space property) from both ends of
// UTF-8 text. Bytes that are not valid UTF-8 are kept as they are.
std::string_view trim_space(std::string_view text);

// Removes ASCII white space (std::isspace) from both ends: for the kernel's
// and the system's own files, whose layout is ASCII.
std::string_view trim_ascii_space(std::string_view text);

// Lower-cases the ASCII letters; every other byte stays as it is.
std::string ascii_lower(std::string_view text);
inline char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Equal when lower-cased as above: for names and labels that are ASCII
// by their nature (header names, file names of releases).
bool equal_ascii_case(std::string_view a, std::string_view b);

// Lowercase hexadecimal of bytes.
std::string to_hex(const void* data, std::size_t size);

// Text from a peer made fit for one log line: control characters (line
// ends included) and bytes that are not UTF-8 written as escapes ("\n",
// "\x1b"), and the whole cut after `max_bytes` of the input with "…".
std::string escape_for_log(std::string_view text, std::size_t max_bytes = 512);

}  // namespace brevanto::strings
