// gzip-compressed tar archives made in tests through libarchive's writer:
// files with any mode, folders, symbolic and hard links, and names that no
// honest archive holds ("/etc/x", "../x").
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace brevanto::test {

struct TarEntry {
  enum class Kind { File, Folder, Symlink, Hardlink };
  std::string name;
  std::string data;  // a file's content
  std::uint32_t mode = 0644;
  Kind kind = Kind::File;
  std::string link;  // the target of a link
};

std::string make_tar_gz(const std::vector<TarEntry>& entries);

}  // namespace brevanto::test
