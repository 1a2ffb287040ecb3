/*
 * Builds the argument list that starts the modded game: the java program, the JVM options, the
 * main class and the game's arguments. build_launch_command picks the loader's folder, reads the
 * game's and the loader's version documents, gathers the class path, refills the natives folder
 * and then fills the documents' placeholders from one table. Most helpers report failure through a
 * Result or Status and the first failure stops the build, but a native jar that cannot be unpacked
 * is only logged. Building changes the disk, since the natives folder is deleted and filled again
 * even when a later step fails.
 */
#include "minecraft/launch.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <memory>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "core/files.hpp"
#include "core/log.hpp"
#include "core/strings.hpp"
#include "core/unicode.hpp"
#include "core/utf8.hpp"
#include "minecraft/net_stack.hpp"

namespace brevanto::minecraft::launch {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::string_view kLog = "Brevanto::minecraft::launch";
constexpr std::string_view kVersion = "1.21.1";
constexpr std::string_view kLoaderPrefix = "neoforge-";
constexpr std::string_view kDefaultMainClass = "cpw.mods.bootstraplauncher.BootstrapLauncher";
constexpr std::string_view kNoLoader =
    "Could not find neoforge version folder with valid json in versions/";
constexpr std::string_view kNoModulePath = "Could not find -p argument in NeoForge manifest";
// Far above any version document; a planted huge file is refused.
constexpr std::size_t kMaxDocumentBytes = std::size_t{32} << 20;

// Whether a path's metadata can be read (links followed).
bool has_metadata(const fs::path& p) {
  std::error_code ec;
  (void)fs::status(p, ec);
  return !ec;
}

std::string lossy(const fs::path& p) {
  return unicode::to_valid_utf8(p.native());
}

// A member of an object, or null when the value is no object or lacks it.
const json& member(const json& j, std::string_view key) {
  // Returning a reference to this shared null lets lookups be chained without tests in between:
  // member(member(doc, "logging"), "client") is null when either level is absent. Otherwise the
  // reference points into `j`, so it must not outlive the document.
  static const json null_value;
  if (!j.is_object()) return null_value;
  auto it = j.find(key);
  return it == j.end() ? null_value : *it;
}

const std::string* text_member(const json& j, std::string_view key) {
  // A member of the wrong type is treated as absent. The pointer refers to the string inside the
  // document, so it is valid only while the document lives unchanged.
  const json& m = member(j, key);
  return m.is_string() ? m.get_ptr<const std::string*>() : nullptr;
}

// A whole version document, read without blocking on whatever is planted
// under its name.
Result<std::string> read_document(const fs::path& path) {
  // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer. The type and size are
  // then taken from the open descriptor and not from the path, so what is tested is the same file
  // that is read.
  files::Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return fail(files::os_error(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(files::os_error(errno));
  if (S_ISDIR(st.st_mode)) return fail(files::os_error(EISDIR));
  if (!S_ISREG(st.st_mode)) return fail("not a regular file");
  if (static_cast<std::uint64_t>(st.st_size) > kMaxDocumentBytes) return fail("file too large");
  std::string text;
  if (int err = files::read_all(fd.get(), text)) return fail(files::os_error(err));
  // The size is tested again because the file may have grown after fstat.
  if (text.size() > kMaxDocumentBytes) return fail("file too large");
  return text;
}

Result<json> parse_document(const std::string& text) {
  // The parser throws on malformed text; the exception is turned into a failed Result here, which
  // is what read_documents passes on.
  try {
    return json::parse(text);
  } catch (const json::exception& e) {
    return fail(e.what());
  }
}

// A relative path from a document that stays below its base folder: no
// root, no "." or ".." segment, no empty segment.
bool plain_relative(std::string_view p) {
  if (p.empty() || p.front() == '/' || p.find('\0') != std::string_view::npos) return false;
  std::size_t start = 0;
  // The bound includes p.size() so that a trailing slash yields one last, empty segment. For
  // "a/b/" of size 4 the start reaches 4, the segment there is empty and the path is refused; for
  // "a/b" the start goes from 2 to 4, past size 3, and the loop ends.
  while (start <= p.size()) {
    std::size_t slash = p.find('/', start);
    if (slash == std::string_view::npos) slash = p.size();
    auto seg = p.substr(start, slash - start);
    if (seg.empty() || seg == "." || seg == "..") return false;
    start = slash + 1;
  }
  return true;
}

// Options that make the game's JVM load code, or take further options from
// a file, on a document's word, which a version document never needs (the
// Java launcher replaces an argument that begins with "@" by the content of
// the file it names).
bool loads_code(std::string_view option) {
  static constexpr std::array<std::string_view, 7> prefixes{
      "-javaagent",      "-agentlib",         "-agentpath", "-XX:OnError", "-XX:OnOutOfMemoryError",
      "-Xbootclasspath", "-XX:VMOptionsFile="};
  if (option.starts_with('@')) return true;
  // This property is matched whole or up to its "=", so another property whose name merely begins
  // the same way is kept. The entries of the array are matched as plain prefixes, which also
  // covers forms with a value, such as "-javaagent:x.jar".
  if (option == "-Djava.system.class.loader" || option.starts_with("-Djava.system.class.loader=")) {
    return true;
  }
  return std::any_of(prefixes.begin(), prefixes.end(),
                     [&](std::string_view p) { return option.starts_with(p); });
}

void push_jvm_option(std::vector<std::string>& out, std::string option) {
  // Callers pass the text after placeholders are filled in, so the test sees the option in the
  // form the JVM would get. Testing the raw text would miss an option whose beginning comes from a
  // placeholder.
  if (loads_code(option)) {
    log::warn(kLog, "[LAUNCHER] Опция JVM из документа версии отброшена, она загружает код: {}",
              option);
    return;
  }
  out.push_back(std::move(option));
}

// Compares folder names as versions: runs of digits by their numbers, the
// rest byte by byte; equal by that, by the plain text.
bool version_less(std::string_view a, std::string_view b) {
  auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (is_digit(a[i]) && is_digit(b[j])) {
      std::size_t ie = i, je = j;
      while (ie < a.size() && is_digit(a[ie])) ++ie;
      while (je < b.size() && is_digit(b[je])) ++je;
      auto x = a.substr(i, ie - i), y = b.substr(j, je - j);
      while (x.size() > 1 && x.front() == '0') x.remove_prefix(1);
      while (y.size() > 1 && y.front() == '0') y.remove_prefix(1);
      // With leading zeros gone, the longer run is the larger number, and runs of equal length
      // compare correctly as text. No conversion to an integer is needed, so a run of any length
      // cannot overflow. In "21.1.9" and "21.1.77" the last runs have one and two digits, so the
      // first name is less.
      if (x.size() != y.size()) return x.size() < y.size();
      if (x != y) return x < y;
      i = ie;
      j = je;
    } else {
      if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
      ++i;
      ++j;
    }
  }
  // The loop ends when at least one name is used up, so the name with nothing left is less: "21.1"
  // comes before "21.1.5". Equal remainders mean both are used up, and the plain text then
  // separates names such as "1.01" and "1.1", which are equal by number. Without that last step
  // two different names could compare as equal.
  if ((a.size() - i) != (b.size() - j)) return (a.size() - i) < (b.size() - j);
  return a < b;
}

// The deleter for unique_ptr, so that each early return in extract_native_jar also closes the
// archive.
struct ArchiveReader {
  void operator()(archive* a) const { archive_read_free(a); }
};

std::string archive_text(archive* a) {
  const char* s = archive_error_string(a);
  return s ? std::string(s) : std::string("unknown archive error");
}

// A `value` of a conditional argument: its texts, substituted.
void append_value(const json& value, const std::map<std::string, std::string>& table,
                  std::vector<std::string>& out, bool jvm) {
  auto add = [&](const std::string& s) {
    if (jvm) {
      push_jvm_option(out, substitute(s, table));
    } else {
      out.push_back(substitute(s, table));
    }
  };
  // A value is either one text or an array of them; elements that are not strings, and values of
  // other types, add nothing.
  if (value.is_string()) {
    add(value.get_ref<const std::string&>());
  } else if (value.is_array()) {
    for (const auto& v : value) {
      if (v.is_string()) add(v.get_ref<const std::string&>());
    }
  }
}

// The game document's argument arrays: texts always, objects by their rules.
Status append_conditional(const json& args, const std::map<std::string, std::string>& table,
                          std::vector<std::string>& out, bool jvm) {
  if (!args.is_array()) return {};
  // With an empty feature map, a rule that wants a feature to be true cannot match, so arguments
  // that depend on such a rule stay out.
  static const Features no_features;
  for (const auto& el : args) {
    if (el.is_string()) {
      append_value(el, table, out, jvm);
      continue;
    }
    // An object that lacks rules or a value is passed over, but rules that are present and
    // malformed fail the whole build below.
    if (!el.is_object() || !el.contains("rules") || !el.contains("value")) continue;
    auto allowed = should_include(el["rules"], no_features);
    if (!allowed) return fail(allowed.error());
    if (*allowed) append_value(el["value"], table, out, jvm);
  }
  return {};
}

}  // namespace

Result<bool> should_include(const json& rules, const Features& features) {
  if (!rules.is_array()) return fail("rules not array");
  // The last matching rule decides, and without a match the answer is no. For an "allow" without
  // conditions followed by a "disallow" for "osx", the first rule sets true, the second does not
  // match here, and the result is true. A lone "allow" for "windows" leaves false, and so does an
  // empty array.
  bool allowed = false;
  for (const auto& rule : rules) {
    if (!rule.is_object()) return fail("rule not object");
    const std::string* action = text_member(rule, "action");
    bool matches = true;
    if (auto os = rule.find("os"); os != rule.end()) {
      if (!os->is_object()) return fail("os rule not object");
      // A missing name or arch sets no condition, and one that is not a string counts as missing.
      // When both are given, both must fit.
      if (const auto* name = text_member(*os, "name"); name && *name != "linux") matches = false;
      if (const auto* arch = text_member(*os, "arch"); arch && *arch != "x86_64") matches = false;
    }
    if (auto f = rule.find("features"); f != rule.end()) {
      if (!f->is_object()) return fail("features not object");
      for (const auto& [name, want] : f->items()) {
        const bool wanted = want.is_boolean() && want.get<bool>();
        auto have = features.find(name);
        const bool actual = have != features.end() && have->second;
        // The comparison works both ways. A feature absent from the map counts as off, as does a
        // wanted value that is not a boolean, so a rule wanting false matches an empty map and a
        // rule wanting true does not.
        if (wanted != actual) matches = false;
      }
    }
    // A matching rule without an action text allows; a text other than "allow" forbids. A rule
    // that does not match leaves the earlier verdict alone.
    if (matches) allowed = action == nullptr || *action == "allow";
  }
  return allowed;
}

bool is_native_jar_name(std::string_view name, const VersionMap& versions) {
  fs::path p{std::string(name)};
  const std::string ext = p.extension().native();
  if (ext != ".jar" || !utf8::valid(ext)) return false;
  const std::string stem = p.stem().native();
  // Only the x86-64 libraries: a jar for another processor (natives-linux-
  // arm64) would overwrite them by file name.
  constexpr std::string_view tag = "natives-linux";
  // The last occurrence of the tag is used and what follows it must be one of the accepted
  // endings. "lwjgl-3.3.3-natives-linux" leaves an empty rest and passes, while a rest of "-arm64"
  // fails.
  const std::size_t at = stem.rfind(tag);
  if (at == std::string::npos) return false;
  const std::string_view rest = std::string_view(stem).substr(at + tag.size());
  if (rest != "" && rest != "-x86_64" && rest != "-x64" && rest != "-amd64") return false;
  // Jars of versions that no document lists may still lie in the libraries folder, so the name
  // must contain a listed version. With 3.3.3 as the sole version listed,
  // "lwjgl-3.3.1-natives-linux.jar" is passed over. The version of any listed library will do, and
  // an empty map turns this test off.
  if (versions.empty()) return true;
  const std::string shown = unicode::to_valid_utf8(name);
  return std::any_of(versions.begin(), versions.end(),
                     [&](const auto& kv) { return shown.find(kv.second) != std::string::npos; });
}

Result<std::size_t> extract_native_jar(const fs::path& jar, const fs::path& natives_dir) {
  std::unique_ptr<archive, ArchiveReader> a(archive_read_new());
  archive_read_support_format_zip(a.get());
  archive_read_support_filter_none(a.get());
  if (archive_read_open_filename(a.get(), jar.c_str(), 64 * 1024) != ARCHIVE_OK) {
    return fail(archive_text(a.get()));
  }
  std::size_t count = 0;
  std::vector<char> buf(64 * 1024);
  for (;;) {
    archive_entry* entry = nullptr;
    int rc = archive_read_next_header(a.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc == ARCHIVE_FATAL) return fail(archive_text(a.get()));
    // An entry read with a warning is still usable. Any other result short of fatal skips this
    // entry, and the next round asks for the following header.
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) continue;
    const char* raw = archive_entry_pathname(entry);
    if (!raw || archive_entry_filetype(entry) != AE_IFREG) continue;
    std::string name = raw;
    if (name.ends_with('/') || name.ends_with('\\')) continue;
    // Backslashes become slashes before the folder part is cut off, so an entry named with either
    // separator ends up as a bare file name.
    std::replace(name.begin(), name.end(), '\\', '/');
    if (!name.ends_with(".so") && !name.ends_with(".dll") && !name.ends_with(".dylib")) continue;
    // "linux/x64/org/lwjgl/liblwjgl.so" becomes "liblwjgl.so". The folder is flat, so entries that
    // share a file name replace one another and the last one written stays; each of them is still
    // counted.
    const std::string file = name.substr(name.rfind('/') + 1);  // npos + 1 == 0
    if (file.empty()) continue;
    // The file name alone, created anew: nothing can land outside the
    // folder, and nothing is written through a link.
    const fs::path target = natives_dir / file;
    ::unlink(target.c_str());
    files::Fd out(
        ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!out.valid()) return fail(files::os_error(errno));
    for (;;) {
      la_ssize_t n = archive_read_data(a.get(), buf.data(), buf.size());
      if (n == 0) break;
      // A damaged entry ends the work on this jar. Files already written, the partial one
      // included, stay in the folder, and the caller logs the error and goes on to the next jar.
      if (n < 0) return fail(archive_text(a.get()));
      if (int err = files::write_all(out.get(), std::string_view(buf.data(), std::size_t(n)))) {
        return fail(files::os_error(err));
      }
    }
    ::fchmod(out.get(), 0755);
    ++count;
  }
  return count;
}

void scan_and_extract_all_natives(const fs::path& dir, const fs::path& natives_dir,
                                  const VersionMap& versions) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  if (ec) return;
  for (; it != end; it.increment(ec)) {
    if (ec) return;
    const fs::path path = it->path();
    std::error_code sec;
    // This looks at the entry itself and not at a link's target, which is what lets the folder
    // test below tell a real folder from a linked one.
    auto own = fs::symlink_status(path, sec);
    if (sec) continue;
    if (fs::is_directory(own)) {
      scan_and_extract_all_natives(path, natives_dir, versions);
      continue;
    }
    // A linked folder is not entered (that walk could leave the libraries
    // or never end); a linked jar is read like any other.
    auto st = fs::is_symlink(own) ? fs::status(path, sec) : own;
    if (sec || !fs::is_regular_file(st)) continue;
    const std::string name = path.filename().native();
    if (!is_native_jar_name(name, versions)) continue;
    const std::string shown = unicode::to_valid_utf8(name);
    log::info(kLog, "[LAUNCHER] Извлечение нативов из {}", shown);
    auto n = extract_native_jar(path, natives_dir);
    if (n) {
      log::info(kLog, "[LAUNCHER]   -> Распаковано {} файлов", *n);
    } else {
      log::error(kLog, "[LAUNCHER]   -> ОШИБКА: {}", n.error());
    }
  }
}

Status prepare_natives(const json& vanilla, const json& loader, const fs::path& libraries_dir,
                       const fs::path& natives_dir) {
  std::error_code ec;
  (void)fs::symlink_status(natives_dir, ec);
  // No error means that something has this name, even a dangling link. remove_all deletes a link
  // itself and not what it points to. Clearing the folder keeps libraries of an earlier version
  // from staying on the native library path next to the new ones.
  if (!ec) {
    fs::remove_all(natives_dir, ec);
    if (ec) return fail(ec.message());
  }
  fs::create_directories(natives_dir, ec);
  if (ec) return fail(ec.message());

  VersionMap versions;
  static const Features no_features;
  // The loader comes second so that its version replaces the game's when both list the same
  // library.
  for (const json* doc : {&vanilla, &loader}) {
    const json& libs = member(*doc, "libraries");
    if (!libs.is_array()) continue;
    for (const auto& lib : libs) {
      if (!lib.is_object()) continue;
      if (lib.contains("rules")) {
        auto ok = should_include(lib["rules"], no_features);
        // Malformed rules merely leave the library out here, whereas class_path, which
        // build_launch_command runs earlier, fails on them.
        if (!ok || !*ok) continue;
      }
      const std::string* name = text_member(lib, "name");
      if (!name) continue;
      std::vector<std::string_view> parts;
      std::string_view rest = *name;
      for (;;) {
        auto colon = rest.find(':');
        parts.push_back(rest.substr(0, colon));
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
      }
      if (parts.size() < 3) continue;
      // "org.lwjgl:lwjgl:3.3.3:natives-linux" gives the key "org.lwjgl:lwjgl" and the version
      // "3.3.3"; parts after the third are ignored. is_native_jar_name later looks at the versions
      // alone.
      versions[fmt::format("{}:{}", parts[0], parts[1])] = std::string(parts[2]);
    }
  }

  scan_and_extract_all_natives(libraries_dir, natives_dir, versions);

  log::info(kLog, "[LAUNCHER] natives dir after extraction:");
  // This listing serves the log alone, so an error in it ends the loop and does not fail the step.
  fs::directory_iterator it(natives_dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    log::info(kLog, "  {}", unicode::to_valid_utf8(it->path().filename().native()));
  }
  return {};
}

std::string offline_uuid(std::string_view nickname) {
  // This matches the way Java derives a name-based UUID: the MD5 of the text, with the version and
  // variant bits then set. The prefix and the exact bytes of the nickname both count, so a change
  // in case or a stray space gives a different player id.
  const std::string input = fmt::format("OfflinePlayer:{}", nickname);
  std::array<unsigned char, 16> d{};
  unsigned int len = 0;
  EVP_Digest(input.data(), input.size(), d.data(), &len, EVP_md5(), nullptr);
  // The upper half of byte 6 becomes 3, the UUID version for MD5 names, and the top two bits of
  // byte 8 become 10, the variant. A byte 6 of 0xAB turns into 0x3B, and a byte 8 of 0xC5 into
  // 0x85.
  d[6] = static_cast<unsigned char>((d[6] & 0x0F) | 0x30);
  d[8] = static_cast<unsigned char>((d[8] & 0x3F) | 0x80);
  const std::string hex = strings::to_hex(d.data(), d.size());
  return fmt::format("{}-{}-{}-{}-{}", hex.substr(0, 8), hex.substr(8, 4), hex.substr(12, 4),
                     hex.substr(16, 4), hex.substr(20));
}

std::string path_to_string(const fs::path& p) {
  // A path that is not UTF-8 gives an empty text, whereas lossy would give an altered path.
  return utf8::valid(p.native()) ? p.native() : std::string();
}

std::string substitute(std::string_view text, const std::map<std::string, std::string>& table) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t open = text.find("${", pos);
    if (open == std::string_view::npos) break;
    const std::size_t close = text.find('}', open + 2);
    // An opening without a closing brace ends the search, and the rest of the text is copied as it
    // stands below.
    if (close == std::string_view::npos) break;
    out.append(text.substr(pos, open - pos));
    auto it = table.find(std::string(text.substr(open + 2, close - open - 2)));
    if (it != table.end()) {
      out.append(it->second);
    } else {
      // An unknown name keeps its whole placeholder: with only `a` in the table as "x",
      // "${a}/${b}" becomes "x/${b}".
      out.append(text.substr(open, close + 1 - open));
    }
    // The search goes on behind the placeholder in the source text, so an inserted value is never
    // scanned and a "${" inside it is not expanded.
    pos = close + 1;
  }
  out.append(text.substr(std::min(pos, text.size())));
  return out;
}

std::vector<std::string> gc_options(std::uint64_t m) {
  // `m` is the heap size in megabytes, the same number that goes into -Xmx. The bounds are
  // inclusive: 4095 still gets Shenandoah, 4096 to 5119 the first G1 set, 5120 to 6143 the second,
  // and 6144 or more ZGC.
  if (m <= 4095) {
    return {"-XX:+UseShenandoahGC",
            "-XX:+UnlockExperimentalVMOptions",
            "-XX:+AlwaysPreTouch",
            "-XX:+DisableExplicitGC",
            "-XX:+PerfDisableSharedMem",
            "-XX:ShenandoahGCHeuristics=adaptive",
            "-XX:ShenandoahAllocationThreshold=20"};
  }
  if (m <= 5119) {
    // The order inside the list matters: HotSpot wants the unlock option ahead of the experimental
    // ones it permits, such as G1NewSizePercent.
    return {"-XX:+UseG1GC",
            "-XX:+ParallelRefProcEnabled",
            "-XX:MaxGCPauseMillis=150",
            "-XX:+UnlockExperimentalVMOptions",
            "-XX:+DisableExplicitGC",
            "-XX:+AlwaysPreTouch",
            "-XX:G1NewSizePercent=20",
            "-XX:G1MaxNewSizePercent=30",
            "-XX:G1HeapRegionSize=4M",
            "-XX:G1ReservePercent=10",
            "-XX:InitiatingHeapOccupancyPercent=15",
            "-XX:SurvivorRatio=32",
            "-XX:+PerfDisableSharedMem"};
  }
  if (m <= 6143) {
    return {"-XX:+UseG1GC",
            "-XX:+ParallelRefProcEnabled",
            "-XX:MaxGCPauseMillis=200",
            "-XX:+UnlockExperimentalVMOptions",
            "-XX:+DisableExplicitGC",
            "-XX:+AlwaysPreTouch",
            "-XX:G1NewSizePercent=30",
            "-XX:G1MaxNewSizePercent=40",
            "-XX:G1HeapRegionSize=8M",
            "-XX:G1ReservePercent=20",
            "-XX:G1HeapWastePercent=5",
            "-XX:G1MixedGCCountTarget=4",
            "-XX:InitiatingHeapOccupancyPercent=15",
            "-XX:G1MixedGCLiveThresholdPercent=90",
            "-XX:G1RSetUpdatingPauseTimePercent=5",
            "-XX:SurvivorRatio=32",
            "-XX:+PerfDisableSharedMem",
            "-XX:MaxTenuringThreshold=1"};
  }
  return {"-XX:+UseZGC", "-XX:+ZGenerational", "-XX:+AlwaysPreTouch", "-XX:+DisableExplicitGC",
          "-XX:+PerfDisableSharedMem"};
}

std::string choose_loader_folder(const fs::path& versions_dir) {
  std::string best;
  std::error_code ec;
  fs::directory_iterator it(versions_dir, ec), end;
  if (ec) return best;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().native();
    if (!utf8::valid(name) || name.size() < kLoaderPrefix.size() ||
        !name.starts_with(kLoaderPrefix)) {
      continue;
    }
    // A folder counts only when it holds a document of its own name, so one left without it cannot
    // win over a complete older version.
    if (!has_metadata(versions_dir / name / (name + ".json"))) continue;
    // The listing comes in no fixed order, so the highest version is kept as the walk goes. An
    // error midway ends the walk with the best name found so far.
    if (best.empty() || version_less(best, name)) best = name;
  }
  return best;
}

namespace {

// The folders and files below the game folder that the command line names.
struct GamePaths {
  explicit GamePaths(const fs::path& game_dir)
      : game(game_dir),
        versions(game / "versions"),
        version(versions / std::string(kVersion)),
        libraries(game / "libraries"),
        natives(version / "natives"),
        assets(game / "assets"),
        client_jar(version / fmt::format("{}.jar", kVersion)) {}

  // Members are initialised in the order declared here, whatever the initialiser list says.
  // `game`, `versions` and `version` must stay ahead of the paths built from them.
  fs::path game;
  fs::path versions;
  fs::path version;
  fs::path libraries;
  fs::path natives;
  fs::path assets;
  fs::path client_jar;
};

struct Documents {
  json vanilla;
  json loader;
};

// The loader's folder below `versions`, when that can be listed at all.
Result<std::string> loader_folder(const fs::path& versions_dir) {
  {
    std::error_code ec;
    fs::directory_iterator probe(versions_dir, ec);
    if (ec) return fail(std::string(kNoLoader));
  }
  std::string name = choose_loader_folder(versions_dir);
  if (name.empty()) return fail(std::string(kNoLoader));
  return name;
}

// Both documents are read before either is parsed: a missing file is
// reported as missing even when the other one is malformed.
Result<Documents> read_documents(const GamePaths& paths, const std::string& loader_name) {
  auto vanilla_text = read_document(paths.version / fmt::format("{}.json", kVersion));
  if (!vanilla_text)
    return fail(fmt::format("Failed to read vanilla manifest: {}", vanilla_text.error()));
  auto loader_text = read_document(paths.versions / loader_name / (loader_name + ".json"));
  if (!loader_text)
    return fail(fmt::format("Failed to read neoforge manifest: {}", loader_text.error()));
  // The loader's document is parsed first, so its error is the one reported when both are
  // malformed.
  auto loader = parse_document(*loader_text);
  if (!loader) return fail(loader.error());
  auto vanilla = parse_document(*vanilla_text);
  if (!vanilla) return fail(vanilla.error());
  return Documents{std::move(*vanilla), std::move(*loader)};
}

// The client jar, then the loader's libraries, then the game's: each
// library that applies here, lies below `libraries` and exists, once.
Result<std::vector<fs::path>> class_path(const GamePaths& paths, const Documents& docs) {
  std::vector<fs::path> entries{paths.client_jar};
  std::set<std::string> seen{lossy(paths.client_jar)};
  static const Features no_features;
  // Java takes a class from the first entry that has it, so the loader's libraries go ahead of the
  // game's. prepare_natives walks the documents in the opposite order, because there the later
  // entry wins.
  for (const json* doc : {&docs.loader, &docs.vanilla}) {
    const json& libs = member(*doc, "libraries");
    if (!libs.is_array()) continue;
    for (const auto& lib : libs) {
      if (!lib.is_object()) continue;
      if (lib.contains("rules")) {
        auto ok = should_include(lib["rules"], no_features);
        if (!ok) return fail(ok.error());
        if (!*ok) continue;
      }
      const std::string* rel = text_member(member(member(lib, "downloads"), "artifact"), "path");
      // A library without an artifact path, for example one that only carries natives, is left out
      // silently, and so is one whose path could leave the libraries folder.
      if (!rel || !plain_relative(*rel)) continue;
      fs::path entry = paths.libraries / *rel;
      if (!has_metadata(entry)) continue;
      // Duplicates are found by the path's text. The same library in two versions has two paths,
      // so both stay, with the loader's in front.
      if (!seen.insert(lossy(entry)).second) continue;
      entries.push_back(std::move(entry));
    }
  }
  return entries;
}

std::string class_path_text(const std::vector<fs::path>& entries) {
  std::string text;
  for (const auto& e : entries) {
    if (!text.empty()) text += ':';
    text += lossy(e);
  }
  return text;
}

bool is_module_path_flag(const json& el) {
  return el.is_string() && (el == "-p" || el == "--module-path");
}

// The loader's module path, unsubstituted: the value of its last "-p" or
// "--module-path" pair.
std::optional<std::string> module_path(const json& loader_jvm) {
  std::optional<std::string> found;
  if (!loader_jvm.is_array()) return found;
  // A flag and its value are stepped over together, so a value is never taken for a flag. From
  // "-p", "A", "-x", "-p", "B" the result is "B"; a flag at the very end, or one followed by
  // something other than a string, leaves the earlier find in place.
  for (std::size_t i = 0; i < loader_jvm.size();) {
    const json& el = loader_jvm[i];
    if (is_module_path_flag(el)) {
      if (i + 1 < loader_jvm.size() && loader_jvm[i + 1].is_string()) {
        found = loader_jvm[i + 1].get<std::string>();
      }
      i += 2;
    } else {
      ++i;
    }
  }
  return found;
}

using Placeholders = std::map<std::string, std::string>;

// What the documents' "${name}" placeholders stand for. The player is
// offline: the id comes from the nickname, the access token is a constant.
Placeholders placeholder_table(const LaunchInput& in, const GamePaths& paths, const Documents& docs,
                               const std::string& nickname, const std::string& joined_class_path) {
  // append_jvm_options reads "classpath" from this table with at(), which throws on a missing key,
  // so that entry has to stay. A placeholder without an entry here reaches the command line
  // unchanged.
  const std::string* asset_id = text_member(member(docs.vanilla, "assetIndex"), "id");
  return {
      {"library_directory", path_to_string(paths.libraries)},
      {"classpath_separator", ":"},
      {"version_name", std::string(kVersion)},
      {"natives_directory", path_to_string(paths.natives)},
      {"game_directory", path_to_string(paths.game)},
      {"assets_root", path_to_string(paths.assets)},
      {"assets_index_name", asset_id ? *asset_id : "17"},
      {"auth_player_name", nickname},
      {"auth_uuid", offline_uuid(nickname)},
      {"auth_access_token", "0"},
      {"clientid", ""},
      {"auth_xuid", ""},
      {"user_type", "mojang"},
      {"version_type", "release"},
      {"launcher_name", "Brevanto"},
      {"launcher_version", in.launcher_version},
      {"classpath", joined_class_path},
      {"resolution_width", std::to_string(in.width)},
      {"resolution_height", std::to_string(in.height)},
  };
}

// The launcher's own options first (heap, collector, fixed properties, the
// IPv4 choice), then the module path, the loader's options, the game's and
// its logging configuration; the documents' options that load code are
// dropped.
Status append_jvm_options(std::vector<std::string>& args, const LaunchInput& in,
                          const LaunchHooks& hooks, const GamePaths& paths, const Documents& docs,
                          const Placeholders& table, const std::string& modules) {
  const std::string natives_text = path_to_string(paths.natives);
  // Both limits are equal, so the heap has its full size from the start. Each list from gc_options
  // also has AlwaysPreTouch, which makes the JVM touch that memory at startup: a setting of 4096
  // takes 4 GiB at once.
  args.push_back(fmt::format("-Xmx{}M", in.memory_mb));
  args.push_back(fmt::format("-Xms{}M", in.memory_mb));
  for (auto& o : gc_options(in.memory_mb)) args.push_back(std::move(o));
  // HotSpot lets the last of two settings of the same option win, so moving these behind the
  // documents' options would change which value holds. They are pushed directly, without the
  // filter used for the documents' options.
  for (auto o : {
           std::string("-XX:+UseStringDeduplication"),
           std::string("-Dfile.encoding=UTF-8"),
           std::string("-Dio.netty.allocator.type=pooled"),
           std::string("-Dsun.rmi.dgc.client.gcInterval=3600000"),
           std::string("-Dsun.rmi.dgc.server.gcInterval=3600000"),
           std::string("-Djava.rmi.server.useCodebaseOnly=true"),
           std::string("-Dcom.sun.jndi.rmi.object.trustURLCodebase=false"),
           std::string("-Dcom.sun.jndi.cosnaming.object.trustURLCodebase=false"),
           std::string("-Dlog4j2.formatMsgNoLookups=true"),
           std::string("-Djava.awt.headless=false"),
           std::string("-Dcom.sun.management.jmxremote=false"),
           fmt::format("-Dminecraft.client.jar={}", path_to_string(paths.client_jar)),
           std::string("-Dfml.ignoreInvalidMinecraftCertificates=true"),
           std::string("-Dfml.ignorePatchDiscrepancies=true"),
           fmt::format("-DlegacyClassPath={}", table.at("classpath")),
           fmt::format("-Djava.library.path={}", natives_text),
           fmt::format("-Dorg.lwjgl.librarypath={}", natives_text),
       }) {
    args.push_back(std::move(o));
  }
  if (auto ipv4 = net_stack::ipv4_jvm_option(in.ipv4_mode, hooks.ipv4_route)) {
    args.push_back(std::move(*ipv4));
  }

  args.push_back("-p");
  // The value still holds placeholders such as the library folder until this point. The caller has
  // already refused a loader document without a module path.
  args.push_back(substitute(modules, table));
  const json& loader_jvm = member(member(docs.loader, "arguments"), "jvm");
  // No array test is needed: `modules` could only have been found in an array. The walk skips the
  // flag pairs just as module_path does, so the module path appears once, even when the document
  // repeats it.
  for (std::size_t i = 0; i < loader_jvm.size(); ++i) {
    const json& el = loader_jvm[i];
    if (!el.is_string()) continue;
    if (is_module_path_flag(el)) {
      ++i;  // the pair was placed above
      continue;
    }
    push_jvm_option(args, substitute(el.get_ref<const std::string&>(), table));
  }
  const json& vanilla_jvm = member(member(docs.vanilla, "arguments"), "jvm");
  // The final `true` sends these arguments through push_jvm_option; append_game_options passes
  // false, since its arguments are for the game and not for the JVM.
  if (auto st = append_conditional(vanilla_jvm, table, args, true); !st) return st;

  const json& logging = member(member(docs.vanilla, "logging"), "client");
  const std::string* log_arg = text_member(logging, "argument");
  const std::string* log_id = text_member(member(logging, "file"), "id");
  // The configuration's id names one file of the logging folder, nothing else.
  if (log_arg && log_id && plain_relative(*log_id) && log_id->find('/') == std::string::npos) {
    const std::string path = path_to_string(paths.assets / "log_configs" / *log_id);
    std::string arg = *log_arg;
    for (std::size_t at = arg.find("${path}"); at != std::string::npos;
         at = arg.find("${path}", at + path.size())) {
      // 7 is the length of "${path}", which is not in the placeholder table and is filled in here.
      // The search resumes behind the inserted text, so a folder name that itself contains
      // "${path}" cannot make the loop endless.
      arg.replace(at, 7, path);
    }
    push_jvm_option(args, std::move(arg));
  }
  return {};
}

// The main class, the loader's game arguments, then the game's own.
Status append_game_options(std::vector<std::string>& args, const LaunchInput& in,
                           const Documents& docs, const Placeholders& table) {
  const std::string* main_class = text_member(docs.loader, "mainClass");
  // The main class divides the command line: the java launcher reads what stands before it as its
  // own options and hands what follows to the program. JVM options therefore have to be complete
  // by now.
  args.push_back(main_class ? *main_class : std::string(kDefaultMainClass));
  const json& loader_game = member(member(docs.loader, "arguments"), "game");
  if (loader_game.is_array()) {
    for (const auto& el : loader_game) {
      if (el.is_string()) args.push_back(substitute(el.get_ref<const std::string&>(), table));
    }
  }
  const json& vanilla_game = member(member(docs.vanilla, "arguments"), "game");
  if (auto st = append_conditional(vanilla_game, table, args, false); !st) return st;
  if (in.fullscreen) args.push_back("--fullscreen");
  return {};
}

}  // namespace

Result<std::vector<std::string>> build_launch_command(const LaunchInput& in,
                                                      const LaunchHooks& hooks) {
  const GamePaths paths(in.game_dir);
  auto loader_name = loader_folder(paths.versions);
  if (!loader_name) return fail(loader_name.error());
  auto docs = read_documents(paths, *loader_name);
  if (!docs) return fail(docs.error());

  // Failures up to and including the class path leave the natives folder as it was, because
  // prepare_natives has not yet run.
  if (!has_metadata(paths.client_jar)) {
    return fail(fmt::format("Client JAR not found at {}", paths.client_jar.string()));
  }
  auto entries = class_path(paths, *docs);
  if (!entries) return fail(entries.error());

  // The natives are rebuilt before any later check can fail.
  if (auto st = prepare_natives(docs->vanilla, docs->loader, paths.libraries, paths.natives); !st) {
    return fail(st.error());
  }
  const auto modules = module_path(member(member(docs->loader, "arguments"), "jvm"));
  if (!modules) return fail(std::string(kNoModulePath));

  // The same trimmed nickname that the launch checks and the permit use:
  // the id the server derives from the name must be this one.
  const std::string nickname(strings::trim_space(in.nickname));
  // The table needs the finished class path, so it is built after class_path. Both append
  // functions share it, which gives the JVM and the game the same folders and the same player.
  const Placeholders table =
      placeholder_table(in, paths, *docs, nickname, class_path_text(*entries));
  log::info(kLog, "[LAUNCHER] Natives directory: {}", path_to_string(paths.natives));

  // The first element is the java program itself; the JVM options have to follow it before
  // append_game_options adds the main class.
  std::vector<std::string> args{in.java};
  if (auto st = append_jvm_options(args, in, hooks, paths, *docs, table, *modules); !st) {
    return fail(st.error());
  }
  if (auto st = append_game_options(args, in, *docs, table); !st) return fail(st.error());
  return args;
}

}  // namespace brevanto::minecraft::launch
