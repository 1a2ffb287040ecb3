/*
 * Compares verify_hash with the digests of openssl and b3sum, then checks its answers for odd
 * texts and odd files. Three outcomes are kept apart: true for a match, false for another digest,
 * an unknown notation or a missing file, and an error text when the path cannot be opened or read.
 * The expected text alone selects the algorithm: 64 hex digits for SHA-256, 40 for SHA-1, and
 * "b3:" with 64 for BLAKE3. The fixture writes its files into a temporary folder.
 */
#include "utils/hash.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "support/child_process.hpp"
#include "support/planted.hpp"
#include "support/temp_home.hpp"

using brevanto::utils::hash::verify_hash;
namespace fs = std::filesystem;

using brevanto::test::HangGuard;
using brevanto::test::Plant;
using brevanto::test::plant_name;
using brevanto::test::shell_output;
using brevanto::test::TempDir;

namespace {

std::string upper(std::string s) {
  // The cast is needed because toupper is undefined for negative values other than EOF, and a
  // plain char may be negative.
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

class VerifyHash : public ::testing::Test {
 protected:
  // A file of `size` bytes: one random MiB repeated, each copy stamped
  // with its index so that no two MiB are alike.
  fs::path write(const std::string& name, std::size_t size, std::uint32_t seed = 1) {
    const fs::path file = dir_ / name;
    std::ofstream out(file, std::ios::binary);
    std::mt19937 gen(seed);
    std::string block(1 << 20, '\0');
    for (auto& c : block) c = static_cast<char>(gen());
    // The last pass writes just what is left: a size of 1 MiB + 1 gives one full block and a
    // single byte. Size 0 skips the loop, but opening the stream has already created the empty
    // file.
    for (std::size_t left = size, i = 0; left > 0; ++i) {
      std::memcpy(block.data(), &i, sizeof i);
      std::size_t n = std::min(left, block.size());
      out.write(block.data(), std::streamsize(n));
      left -= n;
    }
    return file;
  }

  // The reference tools' digests of a file.
  static std::string sha256(const fs::path& f) {
    // With -r the digest comes first and the file name after it, so the first 64 characters are
    // the digest. The path stands in single quotes and must not contain one.
    return shell_output("openssl dgst -sha256 -r '" + f.string() + "'").substr(0, 64);
  }
  static std::string sha1(const fs::path& f) {
    return shell_output("openssl dgst -sha1 -r '" + f.string() + "'").substr(0, 40);
  }
  static std::string b3(const fs::path& f) {
    return shell_output("b3sum --no-names '" + f.string() + "'").substr(0, 64);
  }

  TempDir tmp_;
  // Initialised from tmp_, so it must stay declared below it.
  const fs::path dir_ = tmp_.path();
};

void expect_match(const fs::path& file, const std::string& expected, bool want) {
  auto r = verify_hash(file, expected);
  // The assertion leaves this helper alone, not the calling test. It keeps the next line from
  // dereferencing an error.
  ASSERT_TRUE(r) << expected << ": " << r.error();
  EXPECT_EQ(*r, want) << "expected text «" << expected << "»";
}

}  // namespace

TEST_F(VerifyHash, EqualsTheReferenceTools) {
  // The sizes sit on and beside the limits where hashing changes course, such as the 64-byte block
  // and the 1024-byte BLAKE3 chunk. The last one is 100 MiB.
  const std::size_t sizes[] = {0,    1,    63,   64,     65,     1023,          1024,
                               1025, 2048, 2049, 262144, 262145, (1 << 20) + 1, 100u << 20};
  for (std::size_t size : sizes) {
    SCOPED_TRACE("size " + std::to_string(size));
    const fs::path file = write("f" + std::to_string(size), size, static_cast<std::uint32_t>(size));
    const std::string b3_hex = b3(file), sha256_hex = sha256(file), sha1_hex = sha1(file);
    // A tool that is not installed gives a short output; the length check reports that here,
    // before it can look like a wrong digest.
    ASSERT_EQ(b3_hex.size(), 64u);
    ASSERT_EQ(sha1_hex.size(), 40u);
    expect_match(file, "b3:" + b3_hex, true);
    expect_match(file, sha256_hex, true);
    expect_match(file, sha1_hex, true);
    if (size > (1u << 20) + 1) continue;
    // Same notation, another digest.
    std::string other = sha256_hex;
    // Changing the last digit always gives a different digest: 0 becomes 1, anything else becomes
    // 0.
    other[63] = other[63] == '0' ? '1' : '0';
    expect_match(file, other, false);
    expect_match(file, "b3:" + other, false);
  }
}

TEST_F(VerifyHash, Notations) {
  const fs::path file = write("pack.jar", 5000);
  const std::string s256 = sha256(file), s1 = sha1(file), b = b3(file);
  struct Row {
    std::string expected;
    bool want;
  };
  // Digits may be in either case and white space may surround the digest, even after the prefix,
  // but the prefix itself must be in lower case. A text one digit too short or too long is not cut
  // or padded; it is no match.
  const Row rows[] = {
      {upper(s256) + "\n", true},
      {" b3: " + upper(b) + "\t", true},
      {"B3:" + b, false},  // 67 characters: no notation
      {"b3:" + b + "0", false},
      {s1, true},
      {"\u3000" + upper(s1) + "\u00a0", true},  // Unicode white space around
      {s256.substr(0, 63), false},
      {s256 + "0", false},
      {std::string(64, 'z'), false},
      {"", false},
      {"   ", false},
  };
  for (const Row& row : rows) expect_match(file, row.expected, row.want);
}

TEST_F(VerifyHash, EmptyFileMatchesTheDigestsOfEmptyInput) {
  const fs::path file = write("empty", 0);
  expect_match(file, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", true);
  expect_match(file, "da39a3ee5e6b4b0d3255bfef95601890afd80709", true);
  expect_match(file, "b3:af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262", true);
}

TEST_F(VerifyHash, MissingFileIsNoMatchWithoutError) {
  for (const std::string& expected : {std::string(64, 'a'), std::string(40, 'a'),
                                      "b3:" + std::string(64, 'a'), std::string("x")}) {
    expect_match(dir_ / "absent", expected, false);
  }
  // A dangling symbolic link is a missing file too.
  fs::create_symlink(dir_ / "absent", dir_ / "link");
  expect_match(dir_ / "link", std::string(64, 'a'), false);
}

TEST_F(VerifyHash, FolderGivesTheReadErrorOnlyWithAKnownNotation) {
  for (const std::string& expected :
       {std::string(64, 'a'), std::string(40, 'a'), "b3:" + std::string(64, 'a')}) {
    // On Linux a folder opens for reading and fails at the first read. The error therefore appears
    // when a digest has to be computed, while "abc" needs no read and is a plain no match.
    auto r = verify_hash(dir_, expected);
    ASSERT_FALSE(r) << expected;
    EXPECT_EQ(r.error(), "Is a directory");
  }
  expect_match(dir_, "abc", false);
}

TEST_F(VerifyHash, APlantedStandInIsAnErrorAndHoldsNobody) {
  // A FIFO without a writer would hold a blocking open for ever, and a link
  // to /dev/zero would be read for ever. Like a folder, what opens is
  // refused only when read, so an unknown notation is no match; a socket
  // does not open at all.
  struct Row {
    Plant plant;
    const char* error;
    bool opens;
  };
  const Row rows[] = {
      {Plant::Fifo, "not a regular file", true},
      {Plant::Device, "not a regular file", true},
      {Plant::Socket, "No such device or address", false},
  };
  const fs::path file = dir_ / "mods" / "planted.jar";
  for (const Row& row : rows) {
    SCOPED_TRACE(plant_name(row.plant));
    brevanto::test::plant(file, row.plant);
    HangGuard guard("verify_hash of a " + std::string(plant_name(row.plant)));
    for (const std::string& expected :
         {std::string(64, 'a'), std::string(40, 'a'), "b3:" + std::string(64, 'a')}) {
      auto r = verify_hash(file, expected);
      ASSERT_FALSE(r) << expected;
      EXPECT_EQ(r.error(), row.error) << expected;
    }
    auto unknown = verify_hash(file, "abc");
    // A socket fails at the open, before the notation can matter, so even "abc" gives the error
    // there.
    if (row.opens) {
      ASSERT_TRUE(unknown) << unknown.error();
      EXPECT_FALSE(*unknown);
    } else {
      ASSERT_FALSE(unknown);
      EXPECT_EQ(unknown.error(), row.error);
    }
    // Checking must leave the planted entry in place.
    EXPECT_TRUE(brevanto::test::still_planted(file, row.plant));
  }
}

TEST_F(VerifyHash, UnreadableFileGivesTheOpenErrorWhateverTheNotation) {
  const fs::path file = write("secret", 100);
  ASSERT_EQ(::chmod(file.c_str(), 0), 0);
  // The unprivileged child has to be able to pass through the folder. A closed folder would give
  // the same "Permission denied", and the test could pass without reaching the file.
  ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
  const std::string notations[] = {std::string(64, 'a'), std::string(40, 'a'),
                                   "b3:" + std::string(64, 'a'), "x", ""};
  // Root reads any file, so the check runs in a child that has given up
  // root for the unprivileged "nobody".
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(fds[0]);
    // The group goes first, because after setuid the process may no longer change it. Exit status
    // 2 tells the parent that dropping root failed. The child leaves by _exit, so no destructor
    // runs there and the temporary folder stays for the parent.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
    std::string report;
    // A failed assertion in the child would not reach the parent's results, so the answers travel
    // through the pipe as text.
    for (const auto& expected : notations) {
      auto r = verify_hash(file, expected);
      report += r ? (*r ? "true" : "false") : r.error();
      report += "\n";
    }
    (void)!::write(fds[1], report.data(), report.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string report;
  char buf[256];
  // The loop ends when read returns 0, which requires every write end to be closed. The parent has
  // closed its own above; otherwise it would wait for ever.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) report.append(buf, std::size_t(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // One line for each of the five notations: even "x" and the empty text give the open error,
  // where a missing file would give no match.
  EXPECT_EQ(report,
            "Permission denied\nPermission denied\nPermission denied\nPermission denied\n"
            "Permission denied\n");
}
