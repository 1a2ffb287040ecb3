/*
 * Serialises ZIP archives field by field and compresses entry data in the forms they hold.
 * make_zip writes each local header and its data to one string while collecting the matching
 * central record in another, then appends the records and the end record. Compression is separate:
 * a caller compresses first and passes the result as `data` with the method, CRC and size of the
 * original.
 */
#include "support/zip_fixture.hpp"

#include <array>

#include <bzlib.h>
#include <zlib.h>
#include <zstd.h>

namespace brevanto::test {
namespace {

// Little-endian, as ZIP requires: put32 of 0x04034b50 yields the bytes 50 4B 03 04, which begin
// with "PK".
void put16(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

}  // namespace

std::uint32_t crc32_of(std::string_view data) {
  // Built once, on the first call: each entry is the CRC step for one byte value, so the loop
  // below handles a byte per lookup.
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  // The register starts with all bits set and is inverted at the end, so empty data gives 0.
  std::uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : data) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

std::string make_zip(const std::vector<ZipEntry>& entries) {
  std::string out, central;
  // Years count from 1980 in the bits from 9 up, the month sits at bit 5 and the day at bit 0: 46,
  // 1 and 1 give 0x5C21.
  constexpr std::uint32_t kTime = 0, kDate = (46u << 9) | (1u << 5) | 1u;  // 2026-01-01
  for (const auto& e : entries) {
    // Taken before the local header is appended, because the central record must point at that
    // header's first byte.
    const std::uint32_t offset = static_cast<std::uint32_t>(out.size());
    // An override goes into both the local and the central header, so a deliberately wrong value
    // is at least consistent.
    const std::uint32_t crc = e.crc.value_or(crc32_of(e.data));
    const std::uint32_t size = e.size.value_or(static_cast<std::uint32_t>(e.data.size()));
    // Always the real stored length, so the next entry can be found even when `size` is false.
    const auto csize = static_cast<std::uint32_t>(e.data.size());
    const auto name_len = static_cast<std::uint32_t>(e.name.size());

    put32(out, 0x04034b50);
    put16(out, 20);
    put16(out, 0);
    put16(out, e.method);
    put16(out, kTime);
    put16(out, kDate);
    put32(out, crc);
    put32(out, csize);
    put32(out, size);
    put16(out, name_len);
    put16(out, 0);
    out += e.name;
    out += e.data;

    put32(central, 0x02014b50);
    // The high byte 3 tells readers to take the Unix mode from the upper half of the external
    // attributes.
    put16(central, (3u << 8) | 20u);  // made on Unix
    put16(central, 20);
    put16(central, 0);
    put16(central, e.method);
    put16(central, kTime);
    put16(central, kDate);
    put32(central, crc);
    put32(central, csize);
    put32(central, size);
    put16(central, name_len);
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    // The default mode 0100644 is 0x81A4 and becomes 0x81A40000.
    put32(central, e.mode << 16);
    put32(central, offset);
    central += e.name;
  }
  // Measured before the central directory is appended, so it marks where that directory starts.
  const auto cd_offset = static_cast<std::uint32_t>(out.size());
  out += central;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<std::uint32_t>(entries.size()));
  put16(out, static_cast<std::uint32_t>(entries.size()));
  put32(out, static_cast<std::uint32_t>(central.size()));
  put32(out, cd_offset);
  put16(out, 0);
  return out;
}

std::string deflate_raw(const std::string& in) {
  z_stream z{};
  // Negative window bits select raw deflate without the zlib header and checksum, as ZIP entries
  // need.
  deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  // deflateBound leaves enough room for a single Z_FINISH call to complete; total_out then gives
  // the real length.
  std::string out(deflateBound(&z, in.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::string bzip2(const std::string& in) {
  // bzip2 asks for room of the input plus 1% plus 600 bytes: 1000 bytes get 1610. `len` passes
  // that capacity in and returns the length used.
  std::string out(in.size() + in.size() / 100 + 600, '\0');
  unsigned len = static_cast<unsigned>(out.size());
  BZ2_bzBuffToBuffCompress(out.data(), &len, const_cast<char*>(in.data()),
                           static_cast<unsigned>(in.size()), 9, 0, 0);
  out.resize(len);
  return out;
}

std::string zstd(const std::string& in) {
  std::string out(ZSTD_compressBound(in.size()), '\0');
  // Compression runs while the buffer still has its full bound; its return value then trims the
  // string.
  out.resize(ZSTD_compress(out.data(), out.size(), in.data(), in.size(), 19));
  return out;
}

}  // namespace brevanto::test
