# Writes the mod's jar as a byte array behind lockmod::packed_mod().
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" hex_len)
math(EXPR size "${hex_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){24})" "\\1\n" bytes "${bytes}")
file(WRITE ${OUTPUT}
"// Generated from brevanto_lock.jar at build time. Do not edit.
#include \"minecraft/lockmod.hpp\"

namespace brevanto::minecraft::lockmod {
namespace {
const unsigned char kMod[${size}] = {
${bytes}
};
}  // namespace

std::span<const unsigned char> packed_mod() {
  return {kMod, sizeof kMod};
}

}  // namespace brevanto::minecraft::lockmod
")
