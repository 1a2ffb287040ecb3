// Game file synchronisation. For now: the path rules that decide which
// entries of the game folder the launcher may touch, and how. They are pure
// functions of their arguments and never touch the disk.
#pragma once
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brevanto::minecraft::sync {

// A path (relative to the game folder, either separator) that the
// synchronisation never deletes and never walks into: its first segment is
// one of the protected names, compared exactly.
bool is_protected(std::string_view path);

// A relative path that belongs to the user: one of the fixed user files, or
// matched by an entry of the pack index's `user_owned` list (an entry ending
// in "/" names a folder). Case is ignored.
bool is_user_owned(std::string_view path, std::span<const std::string> user_owned);

// `is_user_owned` against one list for many paths: the list is prepared once.
class UserOwned {
 public:
  explicit UserOwned(std::span<const std::string> user_owned);
  bool contains(std::string_view path) const;

 private:
  std::vector<std::string> folders_;  // lower case, without the final "/"
  std::vector<std::string> files_;    // lower case
};

}  // namespace brevanto::minecraft::sync
