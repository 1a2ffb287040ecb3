#include "support/update_fixture.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <nlohmann/json.hpp>

#include "core/log.hpp"
#include "utils/signing.hpp"

namespace brevanto::test::update {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "brevanto-update-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
  path_ = tmpl;
}

TempDir::~TempDir() {
  make_writable(path_);
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(path_, ec)) {
    if (e.is_directory(ec)) make_writable(e.path());
  }
  fs::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  if (const char* old = std::getenv(name)) old_ = old;
  if (value) {
    ::setenv(name, value, 1);
  } else {
    ::unsetenv(name);
  }
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    ::setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

LogCapture::LogCapture() {
  log::set_capture([this](log::Level level, std::string_view, std::string_view message) {
    static constexpr std::string_view kNames[] = {"TRACE", "DEBUG", " INFO", " WARN", "ERROR"};
    std::lock_guard lock(mu_);
    lines_.push_back(std::string(kNames[static_cast<int>(level)]) + " " + std::string(message));
  });
}

LogCapture::~LogCapture() {
  log::set_capture(nullptr);
}

std::vector<std::string> LogCapture::lines() const {
  std::lock_guard lock(mu_);
  return lines_;
}

std::vector<std::string> LogCapture::starting(std::string_view prefix) const {
  std::vector<std::string> out;
  for (auto& l : lines()) {
    if (l.starts_with(prefix)) out.push_back(l);
  }
  return out;
}

std::string script_text(std::string_view word) {
  return "#!/bin/sh\necho " + std::string(word) + "\n";
}

void write_script(const fs::path& file, std::string_view word) {
  {
    std::ofstream f(file, std::ios::binary | std::ios::trunc);
    f << script_text(word);
  }
  fs::permissions(file, fs::perms(0755));
}

std::string run_script(const fs::path& file) {
  if (::access(file.c_str(), X_OK) != 0) return "<not runnable>";
  std::string cmd = "'" + file.string() + "' 2>/dev/null";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return "<not runnable>";
  std::string out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  int rc = ::pclose(p);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return rc == 0 ? out : "<not runnable>";
}

std::string release_signature(TestKey key, std::string_view file, std::string_view content) {
  return release_signature(key, file, content, key_id(key));
}

std::string release_signature(TestKey key, std::string_view file, std::string_view content,
                              std::string_view kid, std::string_view alg) {
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  if (!alg.empty()) doc["alg"] = alg;
  if (!kid.empty()) doc["kid"] = kid;
  doc["file"] = file;
  doc["sig"] = sign_b64(key, utils::signing::release_message(file, content));
  return doc.dump();
}

namespace {

bool set_immutable(const fs::path& dir, bool on) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (ok) {
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return ok;
}

bool refuses_new_entries(const fs::path& dir) {
  fs::path probe = dir / ".probe";
  int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return true;
  ::close(fd);
  ::unlink(probe.c_str());
  return false;
}

}  // namespace

bool make_unwritable(const fs::path& dir) {
  std::error_code ec;
  fs::permissions(dir, fs::perms(0555), ec);
  if (refuses_new_entries(dir)) return true;
  return set_immutable(dir, true) && refuses_new_entries(dir);
}

void make_writable(const fs::path& dir) {
  set_immutable(dir, false);
  std::error_code ec;
  fs::permissions(dir, fs::perms(0755), ec);
}

}  // namespace brevanto::test::update
