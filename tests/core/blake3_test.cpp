/*
 * Compares BLAKE3 digests with those of the b3sum command-line tool, which must be installed where
 * the tests run. The fixture writes the input to a temporary file, runs the tool on it and returns
 * the hex digest. Tests of one-shot hashing and of split input repeat the comparison for each
 * backend reported as supported.
 */
#include "core/blake3.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "support/child_process.hpp"
#include "support/temp_home.hpp"

namespace b3 = brevanto::blake3;
namespace fs = std::filesystem;

using brevanto::test::shell_output;
using brevanto::test::TempDir;

namespace {

// A fixed seed gives the same bytes on each run, so a failure can be repeated; only the low byte
// of each draw is kept.
std::string pattern(std::size_t size, std::uint32_t seed = 1) {
  std::string out(size, '\0');
  std::mt19937 gen(seed);
  for (auto& c : out) c = static_cast<char>(gen());
  return out;
}

class Blake3 : public ::testing::Test {
 protected:
  // What the reference tool says of these bytes.
  std::string b3sum(const std::string& bytes) {
    const fs::path file = dir_ / "input";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the tool reads it.
    std::ofstream(file, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    std::string out = shell_output("b3sum --no-names '" + file.string() + "'");
    // A digest is 32 bytes, hence 64 hex digits; the cut drops the line end.
    return out.substr(0, 64);
  }

  TempDir tmp_;
  // Initialised from tmp_, so it must stay declared after it.
  const fs::path dir_ = tmp_.path();
};

}  // namespace

TEST_F(Blake3, EqualsB3sumOnEveryBackend) {
  // The sizes sit just below, at and just above the 64-byte block and the 1024-byte chunk, then
  // grow into deeper trees.
  const std::size_t sizes[] = {0,    1,    63,   64,   65,    1023,         1024,
                               1025, 2048, 2049, 8193, 65537, (1 << 20) + 1};
  const auto backends = b3::supported_backends();
  ASSERT_GE(backends.size(), 1u);
  for (std::size_t size : sizes) {
    const std::string bytes = pattern(size);
    const std::string want = b3sum(bytes);
    // Catches a tool that is absent or printed nothing, before its output is taken as the expected
    // digest.
    ASSERT_EQ(want.size(), 64u);
    for (b3::Backend backend : backends) {
      SCOPED_TRACE(std::string(b3::name(backend)) + " size " + std::to_string(size));
      EXPECT_EQ(b3::to_hex(b3::hash(bytes, backend)), want);
    }
  }
}

TEST_F(Blake3, DigestDoesNotDependOnHowInputIsSplit) {
  // Odd splits put chunk and subtree boundaries in every position relative
  // to the pieces, including runs of whole chunks that start unaligned.
  const std::string bytes = pattern(300 * 1024 + 517, 7);
  const std::string want = b3sum(bytes);
  // Created outside the backend loop, so the sequence runs on and each backend gets other splits.
  std::mt19937 gen(3);
  for (b3::Backend backend : b3::supported_backends()) {
    SCOPED_TRACE(b3::name(backend));
    for (std::size_t max_piece : {1ul, 63ul, 1024ul, 5000ul, 70000ul}) {
      b3::Hasher h(backend);
      std::size_t pos = 0;
      while (pos < bytes.size()) {
        // The piece is at least 1 byte, so the loop advances, and at most max_piece or what is
        // left.
        std::size_t n = std::min<std::size_t>(bytes.size() - pos, 1 + gen() % max_piece);
        h.update(bytes.data() + pos, n);
        pos += n;
      }
      EXPECT_EQ(h.finalize_hex(), want) << "pieces up to " << max_piece;
    }
  }
}

TEST_F(Blake3, FinalizeLeavesTheHasherUsable) {
  b3::Hasher h;
  h.update(std::string_view("abc"));
  EXPECT_EQ(h.finalize_hex(), b3sum("abc"));
  // Adding to a hasher after its digest was taken must continue the same input: the result is that
  // of abcdef, not of def.
  h.update(std::string_view("def"));
  EXPECT_EQ(h.finalize_hex(), b3sum("abcdef"));
}

TEST_F(Blake3, LargeInputOnEveryBackend) {
  // 16 MiB and a byte: a tree of 15 levels whose stack holds subtrees of
  // many sizes at once. (100 MiB goes through verify_hash's own test.)
  std::string bytes = pattern(1 << 20, 11);
  const std::string mib = bytes;
  for (std::size_t i = 1; i < 16; ++i) {
    bytes += mib;
    // Writes the index over the start of each copy so that the blocks differ; with identical ones,
    // mixed-up subtrees would give the same digest.
    std::memcpy(bytes.data() + i * mib.size(), &i, sizeof i);
  }
  bytes += "x";
  const std::string want = b3sum(bytes);
  for (b3::Backend backend : b3::supported_backends()) {
    SCOPED_TRACE(b3::name(backend));
    EXPECT_EQ(b3::to_hex(b3::hash(bytes, backend)), want);
  }
}
