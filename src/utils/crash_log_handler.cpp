#include "utils/crash_log_handler.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <array>
#include <cstdlib>
#include <ctime>
#include <fstream>

#include <fmt/format.h>

#include "core/strings.hpp"
#include "core/sysinfo.hpp"
#include "core/utf8.hpp"

namespace brevanto::utils::crash_log_handler {
namespace {

// The value of KEY=value in an os-release style file, quotes removed.
std::optional<std::string> release_value(const char* file, std::string_view key) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    std::string_view l = strings::trim_ascii_space(line);
    if (l.size() <= key.size() || l.substr(0, key.size()) != key || l[key.size()] != '=') continue;
    std::string v;
    for (char c : l.substr(key.size() + 1)) {
      if (c != '"') v += c;
    }
    return v;
  }
  return std::nullopt;
}

std::optional<std::string> utf8_env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !utf8::valid(v)) return std::nullopt;
  return std::string(v);
}

std::string first_cpu_brand() {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    auto colon = line.find(':');
    if (colon == std::string::npos ||
        strings::trim_ascii_space(std::string_view(line).substr(0, colon)) != "model name") {
      continue;
    }
    return std::string(strings::trim_ascii_space(std::string_view(line).substr(colon + 1)));
  }
  return {};
}

std::string clock_text(const std::tm& tm, std::string_view suffix) {
  return fmt::format("{:02}:{:02}:{:02} {}", tm.tm_hour, tm.tm_min, tm.tm_sec, suffix);
}

bool usable(in_addr a) {
  std::uint32_t host = ntohl(a.s_addr);
  return host != 0 && (host >> 24) != 127;
}

std::optional<std::string> probe_route(const char* ip) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> out;
  sockaddr_in any{};
  any.sin_family = AF_INET;
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(80);
  sockaddr_in local{};
  socklen_t len = sizeof local;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0 &&
      ::inet_pton(AF_INET, ip, &target.sin_addr) == 1 &&
      ::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0 &&
      local.sin_family == AF_INET && usable(local.sin_addr)) {
    char text[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text)) out = text;
  }
  ::close(fd);
  return out;
}

}  // namespace

MachineFacts machine_facts() {
  MachineFacts f;
  auto name = release_value("/etc/os-release", "NAME");
  if (!name) name = release_value("/etc/lsb-release", "DISTRIB_ID");
  f.os_name = name.value_or("linux");
  auto version = release_value("/etc/os-release", "VERSION_ID");
  if (!version) version = release_value("/etc/lsb-release", "DISTRIB_RELEASE");
  f.os_version = version.value_or("");
  // An empty USERNAME counts as set.
  if (auto u = utf8_env("USERNAME")) {
    f.user = *u;
  } else if (auto p = utf8_env("USERPROFILE")) {
    f.user = *p;
  }
  f.cpu_brand = first_cpu_brand();
  f.total_memory = sysinfo::total_memory_bytes();
  return f;
}

std::string hwid_of(const MachineFacts& facts) {
  std::array<unsigned char, 8> mem{};
  for (std::size_t i = 0; i < mem.size(); ++i) {
    mem[i] = static_cast<unsigned char>(facts.total_memory >> (8 * i));
  }
  std::string input = facts.os_name + facts.os_version + "x86_64" + facts.user + facts.cpu_brand;
  input.append(reinterpret_cast<const char*>(mem.data()), mem.size());
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(input.data(), input.size(), digest, &len, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned int i = 0; i < 12; ++i) hex += fmt::format("{:02X}", digest[i]);
  return hex.substr(0, 8) + "-" + hex.substr(8, 8) + "-" + hex.substr(16, 8);
}

std::string generate_hwid() {
  return hwid_of(machine_facts());
}

std::pair<std::string, std::string> format_timestamps_at(std::chrono::system_clock::time_point t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::time_t msk_secs = secs + 3 * 3600;
  std::tm msk{};
  gmtime_r(&msk_secs, &msk);
  std::tm local{};
  localtime_r(&secs, &local);
  return {clock_text(msk, "MSK"), clock_text(local, "Local")};
}

std::pair<std::string, std::string> format_timestamps() {
  auto msk = format_timestamps_at(std::chrono::system_clock::now()).first;
  auto local = format_timestamps_at(std::chrono::system_clock::now()).second;
  return {std::move(msk), std::move(local)};
}

std::optional<std::string> resolve_client_ip() {
  for (const char* target : {"1.1.1.1", "8.8.8.8"}) {
    if (auto ip = probe_route(target)) return ip;
  }
  return std::nullopt;
}

void dispatch_event(std::string record) {
  (void)record;
}

}  // namespace brevanto::utils::crash_log_handler
