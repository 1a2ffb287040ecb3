/*
 * Builds pipe-separated text records about a play session and hands them to the crash log handler
 * for sending. The start and end hooks format one line and dispatch it. The crash path picks a
 * file, checks suppression and consent, reads the file's tail on the runtime's blocking pool,
 * wraps it as Base64 in JSON and posts that. The picked path is opened afresh for reading, so file
 * checks are made at both points. No state is kept here between calls; the switches live in the
 * handler and the tuning.
 */
#include "minecraft/play_records.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/files.hpp"
#include "core/no_follow.hpp"
#include "core/record.hpp"
#include "core/runtime.hpp"
#include "core/unicode.hpp"
#include "launcher/tuning.hpp"

namespace brevanto::minecraft::play_records {
namespace {

namespace fs = std::filesystem;
namespace clh = utils::crash_log_handler;

// A missing code is written as "0", so the field is never blank and the record keeps its number of
// fields.
std::string exit_text(std::optional<int> code) {
  return std::to_string(code.value_or(0));
}

// The newest regular "*.txt" directly in the open folder `dir`: of equally
// new ones the first listed.
std::optional<std::string> newest_txt(int dir) {
  std::optional<no_follow::Entry> best;
  for (auto& e : no_follow::regular_files(dir)) {
    // The match is case-sensitive, and a file named just ".txt" has no extension, so it is passed
    // over too.
    if (fs::path(e.name).extension() != ".txt") continue;
    auto newer = [](const struct timespec& a, const struct timespec& b) {
      return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec > b.tv_nsec);
    };
    // The comparison is strict, so a tie keeps the earlier entry. Nanoseconds count only within
    // the same second: 100 s 5 ns beats 100 s 4 ns, but 99 s never beats 100 s.
    if (!best || newer(e.mtime, best->mtime)) best = std::move(e);
  }
  if (!best) return std::nullopt;
  return best->name;
}

// The chosen file opened again the way it was chosen: its folder and its
// name not followed when either is a link by now.
files::Fd open_chosen(const fs::path& game_dir, const fs::path& chosen) {
  // Only the last folder name of the path is used, so this works for files exactly one folder
  // below the game folder, which is the shape choose_crash_file returns.
  files::Fd dir = no_follow::open_subfolder(game_dir, chosen.parent_path().filename().string());
  return no_follow::open_regular_in(dir.get(), chosen.filename().string());
}

bool crash_reports_on() {
  return clh::CRASH_REPORTS_ENABLED.load() &&
         launcher::tuning::read(
             [](const launcher::tuning::Tuning& t) { return t.telemetry.crash_reports; });
}

}  // namespace

std::string launch_record(std::string_view nick, const clh::CommonFields& c) {
  return fmt::format("e2|{}|{}|{}|{}|{}|{}", clh::player_field(nick), c.hwid, c.ip,
                     clh::kRecordVersion, c.msk, c.local);
}

std::string end_record(std::string_view nick, std::optional<int> exit_code,
                       const clh::CommonFields& c) {
  return fmt::format("e3|{}|{}|{}|{}|{}|{}|{}", clh::player_field(nick), c.hwid, c.ip,
                     exit_text(exit_code), clh::kRecordVersion, c.msk, c.local);
}

std::string crash_caption(std::string_view nick, std::string_view file_name,
                          std::optional<int> exit_code, const clh::CommonFields& c) {
  return fmt::format("e6|{}|{}|{}|{}|{}|{}|{}|{}", clh::player_field(nick), c.hwid, c.ip,
                     clh::field(file_name), exit_text(exit_code), clh::kRecordVersion, c.msk,
                     c.local);
}

std::optional<fs::path> choose_crash_file(const fs::path& game_dir) {
  for (const char* sub : {"crash-reports", "crashes"}) {
    files::Fd dir = no_follow::open_subfolder(game_dir, sub);
    if (!dir.valid()) continue;
    // A folder that opens but holds no matching file does not end the search; the next one is
    // tried.
    if (auto name = newest_txt(dir.get())) return game_dir / sub / *name;
  }
  files::Fd logs = no_follow::open_subfolder(game_dir, "logs");
  if (!logs.valid()) return std::nullopt;
  for (const char* log : {"latest.log", "debug.log"}) {
    struct stat st {};
    if (::fstatat(logs.get(), log, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
      return game_dir / "logs" / log;
    }
  }
  return std::nullopt;
}

std::optional<std::string> read_tail(const fs::path& file, std::uint64_t max_bytes) {
  // O_NONBLOCK keeps the open from hanging on a pipe without a writer; the overload below then
  // rejects it as not regular.
  files::Fd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  return read_tail(fd.get(), max_bytes);
}

std::optional<std::string> read_tail(int fd, std::uint64_t max_bytes) {
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // With 25 MiB and a cap of 10 MiB reading starts at 15 MiB. The comparison also keeps the
  // unsigned subtraction from wrapping for shorter files.
  const std::uint64_t start = size > max_bytes ? size - max_bytes : 0;
  if (::lseek(fd, static_cast<off_t>(start), SEEK_SET) < 0) return std::nullopt;
  // A file that grows meanwhile still gives no more than the cap.
  std::string out(static_cast<std::size_t>(std::min(size - start, max_bytes)), '\0');
  std::size_t have = 0;
  // One read may return less than asked, so it repeats until the buffer is full or the file ends.
  while (have < out.size()) {
    ssize_t n = ::read(fd, out.data() + have, out.size() - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  // If the file shrank after fstat, this cuts off the zero bytes that were never filled.
  out.resize(have);
  return out;
}

std::string crash_payload(std::string_view caption, std::string_view content,
                          std::string_view file_name) {
  // The length macro counts the terminating NUL: 3 bytes of content need 4 characters plus 1, and
  // 4 remain after the pop_back.
  std::string b64(sodium_base64_ENCODED_LEN(content.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(b64.data(), b64.size(), reinterpret_cast<const unsigned char*>(content.data()),
                    content.size(), sodium_base64_VARIANT_ORIGINAL);
  b64.pop_back();  // the terminating NUL
  // Written by hand around the large member: Base64 needs no escaping, and
  // a 14 MB copy in and out of a JSON tree would double the report's cost.
  std::string out = R"({"caption":)";
  // The dumped string brings its own quotes, whereas those around the Base64 are part of the
  // literals.
  out += record::dump_compact(nlohmann::json(caption));
  out += R"(,"file_b64":")";
  out += b64;
  out += R"(","filename":)";
  out += record::dump_compact(nlohmann::json(unicode::to_valid_utf8(file_name)));
  out += R"(,"type":"crash"})";
  return out;
}

void on_session_start(std::string nick, const clh::SenderOptions& sender) {
  clh::dispatch_event(launch_record(nick, clh::common_fields()), sender);
}

void on_session_end(std::string nick, std::optional<int> exit_code,
                    const clh::SenderOptions& sender) {
  clh::dispatch_event(end_record(nick, exit_code, clh::common_fields()), sender);
}

void dispatch_crash_report(std::string nick, fs::path game_dir, std::optional<int> exit_code,
                           const clh::SenderOptions& sender) {
  auto file = choose_crash_file(game_dir);
  if (!file) return;
  auto now = sender.now ? sender.now() : clh::unix_now();
  if (now < clh::SUPPRESSED_UNTIL.load() || !crash_reports_on()) return;

  // The wait for the result lets the lambda hold game_dir by reference.
  auto content = rt::Runtime::get()
                     .submit_blocking([&game_dir, path = *file] {
                       files::Fd fd = open_chosen(game_dir, path);
                       return read_tail(fd.get(), kCrashTailBytes);
                     })
                     .get();
  // An empty file yields an empty string, not nullopt, and is still reported.
  if (!content) return;
  std::string name = file->filename().empty() ? std::string("latest.log")
                                              : unicode::to_valid_utf8(file->filename().string());
  std::string payload =
      crash_payload(crash_caption(nick, name, exit_code, clh::common_fields()), *content, name);
  // Swapping frees the raw tail before the upload, as the payload already holds it encoded;
  // clear() could keep the memory.
  std::string().swap(*content);
  // The consent may have been withdrawn while the file was read.
  if (!crash_reports_on()) return;
  clh::post_encrypted(payload, sender);
}

}  // namespace brevanto::minecraft::play_records
