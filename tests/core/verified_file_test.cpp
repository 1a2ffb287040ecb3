/*
 * Drives a writer that hashes bytes as it puts them into a file inside an already opened folder.
 * The calls run in order: open the folder, create or resume a file, put pieces, finish, then match
 * the digest and commit to the final name. A writer destroyed without commit or keep removes its
 * file unless it is resumable. Bytes that a resumed file already held count towards both the
 * digest and the cap. The last test stands apart and checks how a length is read from response
 * headers.
 */
#include "core/verified_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "core/files.hpp"
#include "support/temp_home.hpp"

namespace fs = std::filesystem;
namespace vf = brevanto::verified_file;
using brevanto::test::entry_names;
using brevanto::test::read_file;
using brevanto::test::TempDir;
using brevanto::test::write_file;

namespace {

// 300,000 times "x", as sha256sum, sha1sum and b3sum give it.
constexpr const char* kXsSha256 =
    "29927e273accc68286005017f7fa6e4f27bddb4db3083ff8b8d4c3667905b7fa";
constexpr const char* kXsBlake3 =
    "8085b1f77129601093c03448e060a6f9f3936200f1cb7f56cd67487541833813";

TEST(VerifiedFile, ADigestWrittenInPiecesOrResumedIsTheWholeFilesOwn) {
  struct Case {
    vf::Algorithm algorithm;
    std::string body;
    std::size_t already;  // bytes a resumed file held
    std::string expected;
  };
  const std::string xs(300000, 'x');
  const Case cases[] = {
      {vf::Algorithm::Sha256, "abc", 0,
       "  BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD\n"},
      {vf::Algorithm::Sha1, "abc", 1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {vf::Algorithm::Blake3, "abc", 2,
       "b3:6437b3ac38465133ffb63b75273a8db548c558465d79db03fd359c6cd5bd9d85"},
      // Held bytes beyond one read of the resume.
      {vf::Algorithm::Sha256, xs, 200000, kXsSha256},
      {vf::Algorithm::Blake3, xs, 299999, std::string("b3:") + kXsBlake3},
  };
  for (const auto& c : cases) {
    TempDir dir;
    // Declared before the writer and so destroyed after it: the writer is given only what
    // folder.get() returns.
    auto folder = vf::open_folder(dir.path());
    ASSERT_TRUE(folder.valid());
    vf::Options o;
    o.algorithm = c.algorithm;
    vf::Writer w(folder.get(), o);
    if (c.already != 0) {
      // These bytes reach the disk without passing through the writer, so resume has to read them
      // back into the digest. With 200000 held, the puts below add 1 and then 99999 bytes.
      write_file(dir / "part", c.body.substr(0, c.already));
      ASSERT_EQ(w.resume("part"), 0);
    } else {
      ASSERT_EQ(w.create("part"), 0);
    }
    EXPECT_EQ(w.size(), c.already);
    // In two pieces, one of them empty.
    ASSERT_EQ(w.put(c.body.substr(c.already, 1)), vf::Put::Written);
    ASSERT_EQ(w.put(""), vf::Put::Written);
    // A row's `already` must stay below the body's size. For "abc" with 2 held, the first put
    // takes "c" and substr(3) is still valid and empty; with 3 held, substr(4) would throw.
    ASSERT_EQ(w.put(c.body.substr(c.already + 1)), vf::Put::Written);
    ASSERT_EQ(w.finish(), 0);
    // The rows also fix which spellings match: surrounding white space, upper case hex and a "b3:"
    // prefix for Blake3.
    EXPECT_TRUE(w.matches(c.expected)) << c.expected;
    EXPECT_EQ(w.status().st_size, static_cast<off_t>(c.body.size()));
    // For the Blake3 rows this is a well-formed digest with the wrong value; for the others it
    // also names another algorithm.
    EXPECT_FALSE(w.matches("b3:" + std::string(64, '0')));
    EXPECT_FALSE(w.matches("not a digest"));
    ASSERT_EQ(w.commit("done"), 0);
    EXPECT_EQ(read_file(dir / "done"), c.body);
    EXPECT_EQ(entry_names(dir.path()), std::vector<std::string>{"done"});
  }
}

TEST(VerifiedFile, NothingPlantedUnderTheNameIsWrittenThroughOrWaitedFor) {
  TempDir dir;
  TempDir elsewhere;
  write_file(elsewhere / "victim", "keep");
  fs::create_symlink(elsewhere / "victim", dir / "linked");
  fs::create_symlink(elsewhere / "victim", dir / "linked-part");
  ASSERT_EQ(::mkfifo((dir / "fifo-part").c_str(), 0644), 0);
  auto folder = vf::open_folder(dir.path());
  ASSERT_TRUE(folder.valid());

  {
    vf::Writer w(folder.get(), {});
    // Creating over a planted link puts a new regular file in the link's place, so the bytes never
    // reach the victim.
    ASSERT_EQ(w.create("linked"), 0);
    ASSERT_EQ(w.put("new"), vf::Put::Written);
    ASSERT_EQ(w.finish(), 0);
    // Without this the writer would remove its uncommitted file at the end of the block, and the
    // checks below would find nothing under the name.
    w.keep();
  }
  EXPECT_EQ(read_file(elsewhere / "victim"), "keep");
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "linked")));
  EXPECT_EQ(read_file(dir / "linked"), "new");

  vf::Options resumable;
  resumable.resumable = true;
  vf::Writer through_link(folder.get(), resumable);
  // Resuming cannot replace what is there, as it needs the held bytes, so a link is refused with
  // the error of an open that does not follow links.
  EXPECT_EQ(through_link.resume("linked-part"), ELOOP);
  vf::Writer into_fifo(folder.get(), resumable);
  EXPECT_EQ(into_fifo.resume("fifo-part"), EINVAL);
  EXPECT_EQ(read_file(elsewhere / "victim"), "keep");
}

TEST(VerifiedFile, UniqueNamesSkipTakenOnesAndLeftoversGoUnlessKeptOrResumable) {
  TempDir dir;
  auto folder = vf::open_folder(dir.path());
  ASSERT_TRUE(folder.valid());
  std::string refused;
  {
    vf::Writer w(folder.get(), {});
    ASSERT_EQ(w.create_unique("a.jar",
                              [&](std::string_view name) {
                                // Calls the first name offered taken and remembers it, then
                                // accepts the next. The writer must therefore ask again with a
                                // different name.
                                if (!refused.empty()) return false;
                                refused = std::string(name);
                                return true;
                              }),
              0);
    EXPECT_NE(w.name(), refused);
    EXPECT_TRUE(w.name().starts_with("a.jar.")) << w.name();
    EXPECT_TRUE(w.name().ends_with(".tmp")) << w.name();
    EXPECT_TRUE(fs::exists(dir / w.name()));
  }
  EXPECT_TRUE(entry_names(dir.path()).empty());  // not committed: gone

  {
    vf::Options o;
    o.resumable = true;
    vf::Writer w(folder.get(), o);
    // Neither kept nor committed, yet the file outlives the writer, so a later resume can go on
    // from "half".
    ASSERT_EQ(w.create("java.part"), 0);
    ASSERT_EQ(w.put("half"), vf::Put::Written);
  }
  EXPECT_EQ(read_file(dir / "java.part"), "half");
}

TEST(VerifiedFile, TheCapCountsWhatAResumedFileHeldAndALowerDeclaredLength) {
  TempDir dir;
  write_file(dir / "part", "12345");
  auto folder = vf::open_folder(dir.path());
  ASSERT_TRUE(folder.valid());
  vf::Options o;
  o.cap = 8;
  vf::Writer w(folder.get(), o);
  ASSERT_EQ(w.resume("part"), 0);
  EXPECT_EQ(w.put("6789"), vf::Put::TooLong);  // 9 bytes
  // A refused put writes none of its bytes, so the size stays 5 and the next three bytes fill the
  // cap of 8 exactly.
  EXPECT_EQ(w.size(), 5u);
  EXPECT_EQ(w.put("678"), vf::Put::Written);
  EXPECT_EQ(w.put(""), vf::Put::Written);
  w.lower_cap(100);  // never raised
  EXPECT_EQ(w.cap(), std::optional<std::uint64_t>(8));
  // The file is at its cap of 8, so there is no room even for one more byte.
  EXPECT_FALSE(w.reserve(1));
  ASSERT_EQ(w.finish(), 0);
  EXPECT_EQ(read_file(dir / "part"), "12345678");

  vf::Writer declared(folder.get(), {});
  ASSERT_EQ(declared.create("release"), 0);
  // The options gave no cap, so this call sets the first one: four bytes are refused and three
  // still fit.
  declared.lower_cap(3);
  EXPECT_EQ(declared.put("abcd"), vf::Put::TooLong);
  EXPECT_EQ(declared.put("abc"), vf::Put::Written);
}

TEST(VerifiedFile, TheDeclaredLengthIsAPlainNumberOnly) {
  struct Case {
    const char* value;
    std::optional<std::uint64_t> length;
  };
  const Case cases[] = {
      {"1234", 1234},
      {" 77 ", 77},
      {"0", 0},
      {"", std::nullopt},
      {"-1", std::nullopt},
      {"12x", std::nullopt},
      {"99999999999999999999", std::nullopt},
  };
  for (const auto& c : cases) {
    // The ETag is itself a plain number, so a lookup that took the wrong header would return 1.
    // The value of twenty nines is above the 64-bit maximum of about 1.8e19 and must give no
    // length rather than a wrapped one.
    const brevanto::http::Headers headers = {{"ETag", "1"}, {"content-length", c.value}};
    EXPECT_EQ(vf::declared_length(headers), c.length) << c.value;
  }
  EXPECT_EQ(vf::declared_length({{"ETag", "1"}}), std::nullopt);
}

}  // namespace
