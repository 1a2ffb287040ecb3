// The one way a downloaded file reaches the disk: pack files, the runtime
// archive and the launcher's own release all go through it.
//
// A `Writer` creates its file inside a folder the caller holds open (so no
// link swapped into the path on the way redirects it), never through a
// link and never into a file that already stands there: a leftover under
// the name is removed and the file is made exclusively. It hashes the body
// while it writes it, counts the bytes against a cap, and on `finish` gives
// the digest and what the file looks like on disk; `commit` then gives it
// its real name by one rename in the same folder. A writer that ends without
// a commit removes its file, unless the file is meant to be resumed.
//
// Flush policy: a finished file is flushed to disk (fsync) before it takes
// its name only when it is used as it stands (`Use::AsItStands`: the
// launcher's own release, which nothing checks again once it runs). A file
// that is checked against its digest again before it is used
// (`Use::Rechecked`: a pack file, which the next sync compares with the
// index; the runtime archive, hashed before it is unpacked) is not: a crash
// can at worst cost it its last bytes, which that check finds and fetches
// again, while a flush per file would make a cold sync of thousands of
// files wait on the disk for each of them.
//
// Retries, resume rules and speed limits belong to the callers.
#pragma once
#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/files.hpp"
#include "core/http.hpp"

namespace brevanto::verified_file {

enum class Algorithm { Sha256, Sha1, Blake3 };

// A digest as the documents write it: "b3:" and BLAKE3, else 64 (SHA-256)
// or 40 (SHA-1) hexadecimal digits; white space around it and letter case
// are ignored. `hex` is lowercase.
struct Expected {
  Algorithm algorithm = Algorithm::Sha256;
  std::string hex;
};
// Nothing for any other notation (which no file matches).
std::optional<Expected> parse_expected(std::string_view notation);

enum class Use { Rechecked, AsItStands };

struct Options {
  Algorithm algorithm = Algorithm::Sha256;
  // The body may not pass this many bytes (what a resumed file held
  // counts); nothing: no cap.
  std::optional<std::uint64_t> cap;
  Use use = Use::Rechecked;
  // Kept when the writer ends without a commit, for a later attempt to
  // resume; otherwise it is removed.
  bool resumable = false;
  mode_t mode = 0666;  // less the umask
};

// What `put` did with a piece of the body.
enum class Put { Written, TooLong, Failed };

// One file being written. Not copyable or movable: a writing thread may
// hold it by reference. `reserve` and `write` may run on two threads (one
// counting what arrives, one writing it in order); the rest on one.
class Writer {
 public:
  // `dir` is the open folder the file lives in; the caller keeps it open
  // for the writer's lifetime.
  Writer(int dir, Options options);
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Each gives 0 or the errno of the create that failed; `name()` is then
  // the name it tried.
  //
  // Creates the file `name` afresh.
  int create(std::string_view name);
  // Creates a file of this writer's own beside `destination`
  // ("<destination>.<pid>-<n>.tmp", see `regular_file::temporary_name`),
  // first removing those of writers that died. A name in use, or one that
  // `taken` refuses, gives way to the next.
  int create_unique(std::string_view destination,
                    const std::function<bool(std::string_view name)>& taken = {});
  // Goes on writing the regular file `name` (made when missing), hashing
  // what it holds first. A link under the name fails with ELOOP, anything
  // else than a regular file with EINVAL.
  int resume(std::string_view name);

  // Counts `n` more bytes of the body: false, and nothing counted, when
  // they would pass the cap.
  bool reserve(std::size_t n);
  // Writes and hashes `bytes`: 0, or the errno of the write that failed.
  // After a failure every later write fails with the same errno and
  // writes nothing.
  int write(std::string_view bytes);
  // Both in one.
  Put put(std::string_view bytes);

  // A lower cap, for a body that declared its length.
  void lower_cap(std::uint64_t cap);
  std::optional<std::uint64_t> cap() const { return options_.cap; }
  // Bytes counted so far, a resumed file's included.
  std::uint64_t size() const { return size_; }
  // The errno of the first write that failed, 0 while none did.
  int write_error() const { return write_errno_.load(); }
  // The file's descriptor while it is open (for its mode bits, say).
  int fd() const { return fd_.get(); }
  // The file's name in the folder, of the last create tried.
  const std::string& name() const { return name_; }

  // Ends the writing: flushed when the policy says so, looked at, closed.
  // 0 or the errno of the step that failed. Then `status()`.
  int finish();
  // The digest of everything written, lowercase hexadecimal; nothing is
  // written after it is asked for.
  const std::string& digest();
  // Whether it is the `expected` one (see `parse_expected`).
  bool matches(std::string_view expected);
  // The file as it stood when it was finished.
  const struct stat& status() const { return st_; }

  // Renames the finished file to `name` in the same folder, over whatever
  // stands there: 0 or the errno of the rename.
  int commit(std::string_view name);
  // Leaves the file where it is when the writer ends.
  void keep() { kept_ = true; }
  // Closes and removes the file now.
  void discard();

 private:
  struct Hash;

  int open_at(int flags);

  int dir_;
  Options options_;
  std::unique_ptr<Hash> hash_;
  files::Fd fd_;
  std::string name_;
  bool created_ = false;  // the file under `name_` is this writer's
  bool kept_ = false;
  std::uint64_t size_ = 0;
  std::atomic<int> write_errno_{0};
  std::optional<std::string> digest_;
  struct stat st_ {};
};

// The folder `dir` opened for a writer (the current one when empty); an
// invalid descriptor with errno set when it cannot be opened.
files::Fd open_folder(const std::filesystem::path& dir);

// What a download's head says about its body.
// The first header of that name (case-insensitive).
std::optional<std::string_view> header(const http::Headers& headers, std::string_view name);
// The "Content-Length" the answer declared, when it is a plain number.
std::optional<std::uint64_t> declared_length(const http::Headers& headers);

}  // namespace brevanto::verified_file
