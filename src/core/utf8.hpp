// UTF-8 validation for text that comes from outside the process (the command
// line, the environment) before it is treated as text.
#pragma once
#include <string_view>

namespace brevanto::utf8 {

// True when `s` is well-formed UTF-8: no stray continuation bytes, no
// overlong forms, no surrogates, nothing above U+10FFFF.
bool valid(std::string_view s);

}  // namespace brevanto::utf8
