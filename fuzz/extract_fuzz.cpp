// The ZIP extraction against arbitrary archive bytes: it fails or extracts,
// never crashes, and whatever it writes lands inside the target folder as
// plain folders and files without setuid, setgid or sticky bits.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "minecraft/extract.hpp"

namespace fs = std::filesystem;

namespace {

// A folder of its own for the run, removed when the run ends.
struct Scratch {
  fs::path dir;
  Scratch() {
    std::string tmpl = (fs::temp_directory_path() / "brevanto-extract-fuzz-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    dir = tmpl;
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

const fs::path& scratch() {
  static const Scratch s;
  return s.dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path& dir = scratch();
  const fs::path archive = dir / "in.zip";
  const fs::path target = dir / "out";
  fs::remove_all(target);
  {
    FILE* f = std::fopen(archive.c_str(), "wb");
    if (f == nullptr) std::abort();
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  (void)brevanto::minecraft::sync::extract_zip(archive, target);
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path() != archive && e.path() != target) __builtin_trap();
  }
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(target, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) __builtin_trap();
    if ((st.st_mode & 07000) != 0) __builtin_trap();
  }
  return 0;
}
