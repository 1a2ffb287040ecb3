// Verified atomic downloads and the progress of a synchronisation run.
//
// A download streams its body into a sibling temporary file of its own
// ("<name>.<pid>-<n>.tmp", created exclusively without following links)
// while it hashes it, and puts the file in place by one rename over the
// destination only when the body is complete and its digest (SHA-256, or
// SHA-1 where the job says so) is the expected one: the destination never
// holds a partial file, nor one that fails its check, and a failed
// download leaves the old file as it was. A job with an empty digest is not
// checked: any complete body is put in place (the sync plan never asks for
// a pack file without one). Attempts that fail are retried after 2, 4, 8
// ... seconds.
//
// `download_all` runs a list of downloads on one multi handle of a client,
// at most `parallel` transfers at once, on the calling thread; a download
// keeps its place among the `parallel` through its pauses between attempts.
// `download_atomic` is the same for one file. Both block: call them from a
// worker of the runtime. Reusable for any verified file (pack files,
// archives, runtime archives).
#pragma once
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_handle.hpp"
#include "core/digest.hpp"
#include "core/http.hpp"
#include "core/result.hpp"

namespace brevanto::minecraft::sync {

// The progress that one synchronisation run shares between its downloads:
// bytes received so far, turned into "launch-status" events for the page,
// at most one every 200 ms for all downloads together. Safe to share
// between threads.
class DownloadProgress {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kThrottle{200};

  DownloadProgress(AppHandle& app, std::uint64_t total_bytes, Clock::time_point now = Clock::now());

  // The status of the throttled events; the initial stage is "Проверка файлов...".
  void set_stage(std::string stage);
  // The name shown as the events' `current_file` (left out while empty).
  void set_current_file(std::string name);
  // Sends one event with `status` at once (not throttled).
  void emit_status(std::string_view status);

  // Counts `n` bytes received at `now` and sends the throttled event when
  // more than 200 ms have passed since the last one.
  void add(std::uint64_t n, Clock::time_point now = Clock::now());
  // Takes back the bytes of a failed attempt.
  void take_back(std::uint64_t n);

  std::uint64_t downloaded() const { return downloaded_.load(); }
  std::uint64_t total_bytes() const { return total_bytes_; }

 private:
  // The progress percentage for `d` bytes: 40 to 90 by the share of the
  // total, `when_empty` when the total is 0.
  std::uint8_t percent(std::uint64_t d, std::uint8_t when_empty) const;

  AppHandle& app_;
  const Clock::time_point started_;
  const std::uint64_t total_bytes_;
  std::atomic<std::uint64_t> downloaded_{0};
  std::mutex emit_mu_;  // guards last_emit_
  Clock::time_point last_emit_;
  std::mutex stage_mu_;
  std::string stage_ = "Проверка файлов...";
  std::mutex file_mu_;
  std::string current_file_;
};

// One file to fetch.
struct DownloadJob {
  std::string url;
  std::filesystem::path destination;
  // Expected digest, hexadecimal in any case, surrounding white space
  // ignored; empty: not checked.
  std::string digest;
  // A body longer than this fails the attempt; nothing: no cap.
  std::optional<std::uint64_t> max_bytes = std::nullopt;
  digest::Algorithm algorithm = digest::Algorithm::Sha256;
  // Where the body streams until it is verified, replacing whatever stands
  // there; empty: a name of this download's own beside the destination. It
  // must lie in the destination's folder.
  std::filesystem::path temporary = {};
  // The folder the destination must stay in (the game folder): each folder
  // from here to the destination is opened, or made, without following a
  // link, and a link on the way fails the download with "mkdir {}: {} —
  // символическая ссылка, запись через неё запрещена" before any request.
  // Empty: the destination's folder is made and opened by its path.
  std::filesystem::path root = {};
};

// A file put in place, as it stands after the rename.
struct Downloaded {
  std::string digest;  // lower-case hexadecimal, computed while it streamed
  std::uint64_t size = 0;
  std::uint64_t mtime = 0;  // whole seconds since 1970
  std::uint32_t mtime_nsec = 0;
};

struct DownloadOptions {
  std::size_t parallel = 1;   // transfers at once, at least 1
  std::uint32_t retries = 3;  // attempts per file, at least 1
  // Given the pause before attempt k (2^k s), gives the pause to take:
  // tests record the wanted pause and take none. Empty: as wanted.
  std::function<std::chrono::milliseconds(std::chrono::milliseconds wanted)> pause;
  // Called when a download starts (passes its place among the `parallel`),
  // with its position in the list.
  std::function<void(std::size_t index)> on_start;
  // Ends every download that is still going; the runtime's token by default.
  std::optional<std::stop_token> stop;
};

// The text of a download that a stop ended.
inline constexpr std::string_view kDownloadStoppedText = "Загрузка прервана";

// Fetches every job (see the header's note); the results in the jobs'
// order, each the file put in place or the last attempt's error text.
std::vector<Result<Downloaded>> download_all(const http::Client& client,
                                             std::span<const DownloadJob> jobs,
                                             const DownloadOptions& options,
                                             DownloadProgress* progress);

// One verified download with the sync tuning's `retries` (3 while none is
// applied); an empty `sha256` is not checked; `progress` may be null.
Result<Downloaded> download_atomic(const http::Client& client, std::string_view url,
                                   const std::filesystem::path& destination,
                                   std::string_view sha256, DownloadProgress* progress,
                                   const DownloadOptions& options);
Result<Downloaded> download_atomic(const http::Client& client, std::string_view url,
                                   const std::filesystem::path& destination,
                                   std::string_view sha256, DownloadProgress* progress = nullptr);

// Equal digests: same length, ASCII letters compared without regard to case.
bool same_digest(std::string_view a, std::string_view b);

}  // namespace brevanto::minecraft::sync
