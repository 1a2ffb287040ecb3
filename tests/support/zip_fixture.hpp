// ZIP archives made byte by byte in tests: any entry name (leading "/",
// "..", backslashes), any Unix mode (setuid, links), stored or deflate
// entries, and deliberately broken data, which no archiving tool would
// write.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brevanto::test {

struct ZipEntry {
  std::string name;
  std::string data;              // stored as is (method 0), or the raw deflate stream (method 8)
  std::uint32_t mode = 0100644;  // Unix mode in the external attributes
  std::uint16_t method = 0;
  // The CRC-32 and size of the uncompressed content; computed from `data`
  // when not given (right for stored entries).
  std::optional<std::uint32_t> crc = std::nullopt;
  std::optional<std::uint32_t> size = std::nullopt;
};

// The whole archive: local headers and data, central directory, end record.
std::string make_zip(const std::vector<ZipEntry>& entries);

std::uint32_t crc32_of(std::string_view data);

// `in` compressed as a ZIP entry of that method holds it: a raw deflate
// stream (method 8), bzip2 (12) and zstd (93), at the strongest level.
std::string deflate_raw(const std::string& in);
std::string bzip2(const std::string& in);
std::string zstd(const std::string& in);

}  // namespace brevanto::test
