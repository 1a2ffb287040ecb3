#include "minecraft/download.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "core/digest.hpp"
#include "core/files.hpp"
#include "core/runtime.hpp"
#include "core/strings.hpp"
#include "core/verified_file.hpp"
#include "launcher/tuning.hpp"
#include "minecraft/launch_event.hpp"

namespace brevanto::minecraft::sync {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using files::Fd;
using std::chrono::milliseconds;

constexpr double kMiB = 1048576.0;

}  // namespace

// --- progress ---------------------------------------------------------------

DownloadProgress::DownloadProgress(AppHandle& app, std::uint64_t total_bytes, Clock::time_point now)
    : app_(app), started_(now), total_bytes_(total_bytes), last_emit_(now) {}

void DownloadProgress::set_stage(std::string stage) {
  std::lock_guard lock(stage_mu_);
  stage_ = std::move(stage);
}

void DownloadProgress::set_current_file(std::string name) {
  std::lock_guard lock(file_mu_);
  current_file_ = std::move(name);
}

std::uint8_t DownloadProgress::percent(std::uint64_t d, std::uint8_t when_empty) const {
  if (total_bytes_ == 0) return when_empty;
  double share = std::min(1.0, static_cast<double>(d) / static_cast<double>(total_bytes_));
  double p = std::clamp(share * 50.0 + 40.0, 0.0, 255.0);
  return static_cast<std::uint8_t>(std::min(100.0, std::trunc(p)));
}

void DownloadProgress::emit_status(std::string_view status) {
  const std::uint64_t d = downloaded_.load();
  launch_event::LaunchEvent e;
  e.status = std::string(status);
  e.progress = percent(d, 40);
  e.speed_mb_s = 0.0;
  e.eta_seconds = 0;
  e.downloaded_mb = static_cast<double>(d) / kMiB;
  e.total_mb = static_cast<double>(total_bytes_) / kMiB;
  (void)launch_event::emit(app_, e);
}

void DownloadProgress::add(std::uint64_t n, Clock::time_point now) {
  const std::uint64_t d = downloaded_.fetch_add(n) + n;
  // Another download's event is on its way: this one is not needed.
  std::unique_lock lock(emit_mu_, std::try_to_lock);
  if (!lock.owns_lock()) return;
  if (now < last_emit_ ||
      std::chrono::duration_cast<milliseconds>(now - last_emit_).count() <= kThrottle.count()) {
    return;
  }
  last_emit_ = now;

  const double elapsed = std::chrono::duration<double>(now - started_).count();
  const double downloaded_mb = static_cast<double>(d) / kMiB;
  const double total_mb = static_cast<double>(total_bytes_) / kMiB;
  const double speed = elapsed > 0 ? downloaded_mb / elapsed : 0.0;
  std::uint64_t eta = 0;
  if (speed > 0) {
    double secs = std::max(0.0, total_mb - downloaded_mb) / speed;
    eta = secs >= 18446744073709551615.0 ? std::numeric_limits<std::uint64_t>::max()
                                         : static_cast<std::uint64_t>(secs);
  }

  launch_event::LaunchEvent e;
  {
    std::unique_lock stage(stage_mu_, std::try_to_lock);
    e.status = stage.owns_lock() ? stage_ : std::string("Загрузка файлов...");
  }
  {
    std::unique_lock file(file_mu_, std::try_to_lock);
    if (file.owns_lock() && !current_file_.empty()) e.current_file = current_file_;
  }
  e.progress = percent(d, 90);
  e.speed_mb_s = speed;
  e.eta_seconds = eta;
  e.downloaded_mb = downloaded_mb;
  e.total_mb = total_mb;
  (void)launch_event::emit(app_, e);
}

void DownloadProgress::take_back(std::uint64_t n) {
  downloaded_.fetch_sub(n);
}

// --- helpers ----------------------------------------------------------------

bool same_digest(std::string_view a, std::string_view b) {
  return strings::equal_ascii_case(a, b);
}

// --- the download queue -----------------------------------------------------

namespace {

// One download from its first attempt to its result.
struct Transfer {
  const DownloadJob* job = nullptr;
  // The destination's folder, opened once (from the job's root without
  // following links): the temporary, its removal and the rename all go
  // through it, so no link swapped in on the way redirects them.
  Fd dir;
  std::string leaf;           // the destination's name in `dir`
  fs::path tmp;               // the temporary of the attempt in progress, for messages
  std::uint32_t attempt = 0;  // of the attempt in progress or next
  std::string last_error;
  std::optional<Clock::time_point> resume_at;  // pausing before the next attempt

  // The attempt in progress: its temporary, written and hashed by a writer.
  std::unique_ptr<verified_file::Writer> file;
  std::uint64_t bytes = 0;
  long refused_status = 0;
  bool too_long = false;
  std::size_t writer = 0;   // which writer takes its chunks
  std::size_t pending = 0;  // chunks handed to it and not yet written (its writer's lock)
};

// Writes and hashes the bodies off the transfer thread, which then only
// decrypts and copies: a few writers, each taking the chunks of its
// transfers in order. What waits in a writer's queue is bounded; a full
// queue holds the transfers back.
class Writer {
 public:
  static constexpr std::size_t kMaxQueued = std::size_t{16} << 20;

  // A thread of its own for the download list's lifetime: the runtime's
  // pools serve short tasks, and a loop that waits for chunks would hold a
  // pool thread that queued tasks count on.
  Writer() : thread_([this] { loop(); }) {}
  ~Writer() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    work_.notify_all();
    thread_.join();
  }

  void push(Transfer& t, std::string_view chunk) {
    std::unique_lock lock(mu_);
    room_.wait(lock, [&] { return queued_ < kMaxQueued; });
    items_.push_back({&t, std::string(chunk)});
    queued_ += chunk.size();
    ++t.pending;
    lock.unlock();
    work_.notify_one();
  }

  // Waits until every chunk of `t` handed over so far is written.
  void drain(Transfer& t) {
    std::unique_lock lock(mu_);
    room_.wait(lock, [&] { return t.pending == 0; });
  }

 private:
  struct Item {
    Transfer* t;
    std::string bytes;
  };

  void loop() {
    std::unique_lock lock(mu_);
    for (;;) {
      work_.wait(lock, [&] { return closed_ || !items_.empty(); });
      if (items_.empty()) return;
      Item item = std::move(items_.front());
      items_.pop_front();
      lock.unlock();
      (void)item.t->file->write(item.bytes);  // a failure stays with the file
      lock.lock();
      queued_ -= item.bytes.size();
      --item.t->pending;
      room_.notify_all();
    }
  }

  std::mutex mu_;
  std::condition_variable work_, room_;
  std::deque<Item> items_;
  std::size_t queued_ = 0;
  bool closed_ = false;
  std::thread thread_;  // last: it starts once the rest is set up
};

class Queue {
 public:
  Queue(const http::Client& client, std::span<const DownloadJob> jobs,
        const DownloadOptions& options, DownloadProgress* progress)
      : batch_(client),
        jobs_(jobs),
        options_(options),
        progress_(progress),
        parallel_(std::max<std::size_t>(options.parallel, 1)),
        retries_(std::max<std::uint32_t>(options.retries, 1)),
        writers_(std::min<std::size_t>(parallel_, 4)) {
    results_.reserve(jobs.size());
    for (std::size_t i = 0; i < jobs.size(); ++i) {
      results_.emplace_back(fail(fmt::format("Не удалось скачать {}", jobs[i].url)));
      waiting_.push_back(i);
      destinations_.insert(jobs[i].destination);
    }
  }

  std::vector<Result<Downloaded>> run() {
    std::stop_token stop = options_.stop ? *options_.stop : rt::Runtime::get().stop_token();
    std::stop_callback wake(stop, [this] { batch_.wakeup(); });
    for (;;) {
      if (stop.stop_requested()) {
        abandon_all();
        break;
      }
      fill();
      resume_due();
      if (active_.empty()) break;
      for (auto& [id, outcome] : batch_.wait(next_wait())) finish(id, std::move(outcome));
    }
    return std::move(results_);
  }

 private:
  // Starts waiting downloads while places are free.
  void fill() {
    while (active_.size() < parallel_ && !waiting_.empty()) {
      const std::size_t index = waiting_.front();
      waiting_.pop_front();
      if (options_.on_start) options_.on_start(index);
      Transfer& t = active_[index];
      t.job = &jobs_[index];
      auto opened = open_destination_folder(*t.job);
      if (!opened) {
        done(index, fail(opened.error()));
        continue;
      }
      t.dir = std::move(*opened);
      t.leaf = t.job->destination.filename().native();
      begin(index);
    }
  }

  // The destination's folder, made when missing. Below the job's root each
  // folder is opened without following a link: a linked `mods` fails here,
  // before any request, instead of taking the pack's files elsewhere.
  static Result<Fd> open_destination_folder(const DownloadJob& job) {
    const fs::path parent = job.destination.parent_path();
    auto mkdir_error = [&](std::string_view why) {
      return fail(fmt::format("mkdir {}: {}", parent.string(), why));
    };
    if (!job.root.empty()) {
      const fs::path rel = parent.lexically_relative(job.root);
      const bool below = !rel.empty() && *rel.begin() != ".." && rel.is_relative();
      if (!below) return mkdir_error("путь выходит из папки игры");
      auto dir = files::open_folder_chain(job.root, rel);
      if (!dir) return mkdir_error(dir.error());
      return dir;
    }
    if (!parent.empty()) {
      std::error_code ec;
      fs::create_directories(parent, ec);
      if (ec) return mkdir_error(files::os_error(ec.value()));
    }
    Fd dir = verified_file::open_folder(parent);
    if (!dir.valid()) return mkdir_error(files::os_error(errno));
    return dir;
  }

  // Makes the attempt's temporary afresh in the destination's folder, never
  // through a link. A name of the caller's choice replaces whatever stands
  // there; otherwise the name is this download's own, and never one of the
  // list's destinations.
  int create_temporary(Transfer& t) {
    verified_file::Options o;
    o.algorithm = t.job->algorithm == digest::Algorithm::Sha1 ? verified_file::Algorithm::Sha1
                                                              : verified_file::Algorithm::Sha256;
    o.cap = t.job->max_bytes;
    t.file = std::make_unique<verified_file::Writer>(t.dir.get(), o);
    const fs::path folder = t.job->destination.parent_path();
    const int err = !t.job->temporary.empty()
                        ? t.file->create(t.job->temporary.filename().native())
                        : t.file->create_unique(t.leaf, [&](std::string_view name) {
                            return destinations_.contains(folder / std::string(name));
                          });
    t.tmp = folder / t.file->name();
    return err;
  }

  // Starts the attempts whose pause is over.
  void resume_due() {
    const auto now = Clock::now();
    std::vector<std::size_t> due;
    for (auto& [index, t] : active_) {
      if (t.resume_at && *t.resume_at <= now) due.push_back(index);
    }
    for (std::size_t index : due) {
      active_[index].resume_at.reset();
      begin(index);
    }
  }

  milliseconds next_wait() const {
    milliseconds wait{1000};
    const auto now = Clock::now();
    for (const auto& [index, t] : active_) {
      if (!t.resume_at) continue;
      auto left = std::chrono::ceil<milliseconds>(*t.resume_at - now);
      wait = std::min(wait, std::max(left, milliseconds{0}));
    }
    return wait;
  }

  void begin(std::size_t index) {
    Transfer& t = active_[index];
    t.bytes = 0;
    t.refused_status = 0;
    t.too_long = false;
    t.writer = index % writers_.size();
    if (int err = create_temporary(t); err != 0) {
      attempt_failed(index, fmt::format("Создание {}: {}", t.tmp.string(), files::os_error(err)));
      return;
    }

    http::Request req;
    req.url = t.job->url;
    req.on_head = [&t](long status, const http::Headers&) {
      if (status == 200) return true;
      t.refused_status = status;
      return false;
    };
    req.sink = [this, &t](std::string_view chunk) {
      if (!t.file->reserve(chunk.size())) {
        t.too_long = true;
        return false;
      }
      if (chunk.empty()) return true;
      if (t.file->write_error() != 0) return false;
      writers_[t.writer].push(t, chunk);
      t.bytes += chunk.size();
      if (progress_) progress_->add(chunk.size());
      return true;
    };
    batch_.add(index, std::move(req));
  }

  void finish(std::uint64_t id, http::Outcome outcome) {
    const auto index = static_cast<std::size_t>(id);
    Transfer& t = active_[index];
    const std::string& url = t.job->url;
    writers_[t.writer].drain(t);
    // A write that failed after the last chunk was handed over still fails
    // the attempt, though the transfer itself ended well.
    if (const int write_errno = t.file->write_error(); !outcome.ok() || write_errno != 0) {
      std::string why;
      if (t.refused_status != 0) {
        why = fmt::format("HTTP {} для {}", http::status_text(t.refused_status), url);
      } else if (write_errno != 0) {
        why = fmt::format("Запись {}: {}", t.tmp.string(), files::os_error(write_errno));
      } else if (t.too_long) {
        why = fmt::format("Чтение потока {}: ответ длиннее {} байт", url, *t.job->max_bytes);
      } else if (const http::Error& e = outcome.error(); e.status != 0) {
        why = fmt::format("Чтение потока {}: {}", url, e.text);
      } else {
        why = fmt::format("GET {}: {}", url, e.text);
      }
      attempt_failed(index, std::move(why));
      return;
    }
    if (outcome->status != 200) {
      attempt_failed(index, fmt::format("HTTP {} для {}", http::status_text(outcome->status), url));
      return;
    }

    if (int err = t.file->finish(); err != 0) {
      attempt_failed(index, fmt::format("Flush {}: {}", t.tmp.string(), files::os_error(err)));
      return;
    }

    const std::string& got = t.file->digest();
    const std::string_view want = strings::trim_space(t.job->digest);
    if (!want.empty() && !same_digest(got, want)) {
      attempt_failed(
          index,
          fmt::format("{} не совпал для {}",
                      t.job->algorithm == digest::Algorithm::Sha1 ? "SHA-1" : "SHA-256", url));
      return;
    }
    // One rename over the old file: until it, the old file stays whole.
    if (int err = t.file->commit(t.leaf); err != 0) {
      done(index, fail(fmt::format("Переименование {} -> {}: {}", t.tmp.string(),
                                   t.job->destination.string(), files::os_error(err))));
      return;
    }
    const struct stat& st = t.file->status();
    Downloaded d;
    d.digest = got;
    d.size = static_cast<std::uint64_t>(st.st_size);
    if (st.st_mtim.tv_sec >= 0) {
      d.mtime = static_cast<std::uint64_t>(st.st_mtim.tv_sec);
      d.mtime_nsec = static_cast<std::uint32_t>(st.st_mtim.tv_nsec);
    }
    done(index, std::move(d));
  }

  // Undoes an attempt and pauses before the next, or ends the download.
  void attempt_failed(std::size_t index, std::string why) {
    Transfer& t = active_[index];
    writers_[t.writer].drain(t);
    if (progress_ && t.bytes > 0) progress_->take_back(t.bytes);
    t.bytes = 0;
    t.file.reset();  // and its temporary with it
    t.last_error = std::move(why);
    if (++t.attempt >= retries_) {
      done(index, fail(t.last_error.empty() ? fmt::format("Не удалось скачать {}", t.job->url)
                                            : t.last_error));
      return;
    }
    milliseconds wanted{std::uint64_t{1000} << std::min<std::uint32_t>(t.attempt, 20)};
    milliseconds pause = options_.pause ? options_.pause(wanted) : wanted;
    t.resume_at = Clock::now() + pause;
  }

  void done(std::size_t index, Result<Downloaded> result) {
    results_[index] = std::move(result);
    active_.erase(index);
  }

  // A stop ends everything still going; temporaries go with it.
  void abandon_all() {
    for (auto& [index, t] : active_) {
      writers_[t.writer].drain(t);
      if (progress_ && t.bytes > 0) progress_->take_back(t.bytes);
      t.file.reset();
      results_[index] = fail(std::string(kDownloadStoppedText));
    }
    active_.clear();
    for (std::size_t index : waiting_) results_[index] = fail(std::string(kDownloadStoppedText));
    waiting_.clear();
  }

  http::Batch batch_;
  std::span<const DownloadJob> jobs_;
  const DownloadOptions& options_;
  DownloadProgress* progress_;
  const std::size_t parallel_;
  const std::uint32_t retries_;
  std::deque<std::size_t> waiting_;
  std::map<std::size_t, Transfer> active_;
  std::vector<Result<Downloaded>> results_;
  std::set<fs::path> destinations_;  // no temporary takes one of these names
  // Last, so that they stop before the transfers they write for go away.
  std::vector<Writer> writers_;
};

}  // namespace

std::vector<Result<Downloaded>> download_all(const http::Client& client,
                                             std::span<const DownloadJob> jobs,
                                             const DownloadOptions& options,
                                             DownloadProgress* progress) {
  Queue queue(client, jobs, options, progress);
  return queue.run();
}

Result<Downloaded> download_atomic(const http::Client& client, std::string_view url,
                                   const fs::path& destination, std::string_view sha256,
                                   DownloadProgress* progress, const DownloadOptions& options) {
  DownloadJob job{std::string(url), destination, std::string(sha256), std::nullopt};
  auto results = download_all(client, std::span(&job, 1), options, progress);
  return std::move(results.front());
}

Result<Downloaded> download_atomic(const http::Client& client, std::string_view url,
                                   const fs::path& destination, std::string_view sha256,
                                   DownloadProgress* progress) {
  DownloadOptions options;
  options.retries = launcher::tuning::read([](const auto& t) { return t.sync.retries; });
  return download_atomic(client, url, destination, sha256, progress, options);
}

}  // namespace brevanto::minecraft::sync
