// gzip-compressed tar archives made in tests through libarchive's writer:
// files with any mode, folders, symbolic and hard links, and names that no
// honest archive holds ("/etc/x", "../x").
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace brevanto::test {

struct TarEntry {
  enum class Kind { File, Folder, Symlink, Hardlink };
  std::string name;
  std::string data;  // a file's content
  std::uint32_t mode = 0644;
  Kind kind = Kind::File;
  std::string link;  // the target of a link

  static TarEntry file(std::string name, std::string data, std::uint32_t mode = 0644) {
    return {std::move(name), std::move(data), mode, Kind::File, {}};
  }
  static TarEntry folder(std::string name) { return {std::move(name), {}, 0755, Kind::Folder, {}}; }
  static TarEntry symlink(std::string name, std::string target) {
    return {std::move(name), {}, 0777, Kind::Symlink, std::move(target)};
  }
  static TarEntry hardlink(std::string name, std::string target) {
    return {std::move(name), {}, 0644, Kind::Hardlink, std::move(target)};
  }
};

std::string make_tar_gz(const std::vector<TarEntry>& entries);

}  // namespace brevanto::test
