/*
 * Gathers facts about the machine, formats them into one-line records and posts those encrypted.
 * machine_facts feeds both the machine id and the start-up record, while common_fields adds the
 * address and clock texts. dispatch_event is the gated way out: it checks the pause and the
 * switch, wraps the text in JSON and hands it to post_encrypted, which seals and sends it. The
 * outcome lands in two shared atomics, CONSECUTIVE_FAILURES and SUPPRESSED_UNTIL, which decide
 * whether later records are dropped.
 */
#include "utils/crash_log_handler.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <set>
#include <tuple>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/deployment.hpp"
#include "core/http.hpp"
#include "core/log.hpp"
#include "core/record.hpp"
#include "core/strings.hpp"
#include "core/sysinfo.hpp"
#include "core/unicode.hpp"
#include "core/utf8.hpp"

namespace brevanto::utils::crash_log_handler {
namespace {

constexpr std::string_view kTarget = "Brevanto::utils::crash_log_handler";

// The value of KEY=value in an os-release style file, quotes removed.
std::optional<std::string> release_value(const char* file, std::string_view key) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    std::string_view l = strings::trim_ascii_space(line);
    // The key must start the line and be followed directly by "=", so "NAME" matches neither
    // "PRETTY_NAME=" nor "NAME_X=". The size test comes first because it keeps the index
    // l[key.size()] in range.
    if (l.size() <= key.size() || l.substr(0, key.size()) != key || l[key.size()] != '=') continue;
    std::string v;
    for (char c : l.substr(key.size() + 1)) {
      if (c != '"') v += c;
    }
    return v;
  }
  return std::nullopt;
}

// A value that is not UTF-8 is treated like an unset variable, so machine_facts moves on to its
// next choice. A set but empty variable gives an empty string, not nothing.
std::optional<std::string> utf8_env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !utf8::valid(v)) return std::nullopt;
  return std::string(v);
}

// The first processor's brand and the number of processors listed.
std::pair<std::string, std::size_t> cpu_list() {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  std::optional<std::string> brand;
  std::size_t count = 0;
  // An unreadable file skips the loop and yields an empty brand with a count of 0, which
  // startup_record turns into "Unknown CPU". Only the first "model name" is kept, while each
  // "processor" line adds to the count.
  while (std::getline(in, line)) {
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string_view key = strings::trim_ascii_space(std::string_view(line).substr(0, colon));
    if (key == "processor") {
      ++count;
    } else if (key == "model name" && !brand) {
      brand = std::string(strings::trim_ascii_space(std::string_view(line).substr(colon + 1)));
    }
  }
  return {brand.value_or(""), count};
}

std::string clock_text(const std::tm& tm, std::string_view suffix) {
  return fmt::format("{:02}:{:02}:{:02} {}", tm.tm_hour, tm.tm_min, tm.tm_sec, suffix);
}

bool usable(in_addr a) {
  std::uint32_t host = ntohl(a.s_addr);
  return host != 0 && (host >> 24) != 127;
}

std::optional<std::string> probe_route(std::string_view address) {
  auto colon = address.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string ip(address.substr(0, colon));
  int port = 0;
  for (char c : address.substr(colon + 1)) {
    // The range test inside the loop stops a long digit string before it can overflow: port is at
    // most 65535 when multiplied, so it never exceeds 655359. The test after the loop catches that
    // last step, and also an empty port, which leaves 0.
    if (c < '0' || c > '9' || port > 65535) return std::nullopt;
    port = port * 10 + (c - '0');
  }
  if (port == 0 || port > 65535) return std::nullopt;
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> out;
  sockaddr_in any{};
  any.sin_family = AF_INET;
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(static_cast<std::uint16_t>(port));
  sockaddr_in local{};
  socklen_t len = sizeof local;
  // Connecting a datagram socket makes the kernel choose a route and with it a local address,
  // which getsockname then reads back. The order matters, because before the connect the socket is
  // still bound to the wildcard address. A failing step ends the chain and leaves the result
  // empty, yet control still reaches the close below.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0 &&
      ::inet_pton(AF_INET, ip.c_str(), &target.sin_addr) == 1 &&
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
  // The second file is consulted per value, only when the first lacks the key. A key present with
  // an empty value stops the search, so os_name can be empty here; startup_record replaces that
  // with "linux".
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
  std::tie(f.cpu_brand, f.logical_cpus) = cpu_list();
  f.total_memory = sysinfo::total_memory_bytes();
  f.available_memory = sysinfo::available_memory_bytes();
  return f;
}

std::string hwid_of(const MachineFacts& facts) {
  std::array<unsigned char, 8> mem{};
  for (std::size_t i = 0; i < mem.size(); ++i) {
    // Shifting fixes the byte order whatever the processor's own order is. For 16 GiB
    // (0x400000000) the bytes are 00 00 00 00 04 00 00 00.
    mem[i] = static_cast<unsigned char>(facts.total_memory >> (8 * i));
  }
  // The order and spelling of these parts are part of the id: any change here gives the same
  // machine a different one.
  std::string input = facts.os_name + facts.os_version + "x86_64" + facts.user + facts.cpu_brand;
  input.append(reinterpret_cast<const char*>(mem.data()), mem.size());
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(input.data(), input.size(), digest, &len, EVP_sha256(), nullptr);
  std::string hex;
  // Twelve digest bytes give 24 digits, which the next line cuts into three groups of eight. The
  // rest of the digest is not used.
  for (unsigned int i = 0; i < 12; ++i) hex += fmt::format("{:02X}", digest[i]);
  return hex.substr(0, 8) + "-" + hex.substr(8, 8) + "-" + hex.substr(16, 8);
}

std::string generate_hwid() {
  return hwid_of(machine_facts());
}

std::pair<std::string, std::string> format_timestamps_at(std::chrono::system_clock::time_point t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  // The shift is added to the time itself and the sum is then broken down as UTC, so this text
  // depends on neither the time zone database nor the local zone. 22:30:00 UTC becomes "01:30:00
  // MSK".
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

std::optional<std::string> resolve_client_ip(std::initializer_list<std::string_view> targets) {
  // Targets are tried in order and the first usable address wins; a malformed target is passed
  // over like one without a route.
  for (std::string_view target : targets) {
    if (auto ip = probe_route(target)) return ip;
  }
  return std::nullopt;
}

std::optional<std::string> resolve_client_ip() {
  return resolve_client_ip({"1.1.1.1:80", "8.8.8.8:80"});
}

// ---------------------------------------------------------------------------
// Records.

std::string field(std::string_view value) {
  // The repair comes before the replacement, so the loop works on valid UTF-8. There, bytes of
  // multi-byte characters are all above 0x7F and cannot be mistaken for the ASCII characters
  // tested here.
  std::string out = unicode::to_valid_utf8(value);
  for (auto& c : out) {
    if (c == '|') {
      c = '/';
    } else if (c == '\n' || c == '\r') {
      c = ' ';
    }
  }
  return out;
}

std::string player_field(std::string_view nick) {
  // Trimming serves the comparison only: " Bob " is passed on with its spaces.
  std::string_view t = strings::trim_space(nick);
  if (t.empty() || t == "Игрок") return "Player";
  return field(nick);
}

CommonFields common_fields() {
  CommonFields c;
  c.hwid = generate_hwid();
  c.ip = resolve_client_ip().value_or("0.0.0.0");
  std::tie(c.msk, c.local) = format_timestamps();
  return c;
}

std::size_t count_physical_cores(std::string_view text) {
  std::set<std::string> seen;
  std::string processor, core, physical;
  auto value_of = [](std::string_view line) -> std::string {
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return {};
    std::string_view rest = line.substr(colon + 1);
    // The value ends at a second colon if there is one; without one, find gives npos and the rest
    // of the line is kept.
    rest = rest.substr(0, rest.find(':'));
    return std::string(strings::trim_ascii_space(rest));
  };
  // Closes one processor block. Two hardware threads that both report physical id 0 and core id 3
  // insert the same text and count once. The "pair" and "processor" prefixes keep the two kinds of
  // entry from colliding. Clearing the fields stops one block's values leaking into the next and
  // makes a repeated call, as on consecutive blank lines, add nothing.
  auto end_block = [&] {
    if (!core.empty() && !physical.empty()) {
      seen.insert("pair " + physical + "\n" + core);
    } else if (!processor.empty()) {
      seen.insert("processor " + processor);
    }
    processor.clear();
    core.clear();
    physical.clear();
  };
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t lf = text.find('\n', pos);
    std::string_view line = text.substr(pos, lf == std::string_view::npos ? lf : lf - pos);
    pos = lf == std::string_view::npos ? text.size() : lf + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) {
      end_block();
    } else if (line.starts_with("processor")) {
      processor = value_of(line);
    } else if (line.starts_with("core id")) {
      core = value_of(line);
    } else if (line.starts_with("physical id")) {
      physical = value_of(line);
    }
  }
  // The last block may end with the text instead of a blank line, so it is closed here.
  end_block();
  return seen.size();
}

std::string startup_record(std::string_view nick, const MachineFacts& facts,
                           const std::optional<std::string>& cpuinfo, const CommonFields& common,
                           std::uint32_t allotted_mb) {
  constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;
  std::string os = std::string(strings::trim_space(
      fmt::format("{} ({})", facts.os_name.empty() ? "linux" : facts.os_name, facts.os_version)));
  std::string cpu = facts.logical_cpus == 0 ? std::string("Unknown CPU")
                                            : std::string(strings::trim_space(facts.cpu_brand));
  // Without the text the figure is an estimate by integer division: 8 logical processors give 4,
  // and 1 gives 0.
  std::size_t physical = cpuinfo ? count_physical_cores(*cpuinfo) : facts.logical_cpus / 2;
  // The figures are unsigned, so available memory above the total must be caught or the difference
  // would wrap to a huge number. With 16 GiB in total and 4 GiB available the record shows 12.00,
  // 16.00 and 75.00. A total of 0 gives 0 percent and avoids dividing by zero.
  std::uint64_t used =
      facts.total_memory > facts.available_memory ? facts.total_memory - facts.available_memory : 0;
  double used_gib = static_cast<double>(used) / kGiB;
  double total_gib = static_cast<double>(facts.total_memory) / kGiB;
  double percent = facts.total_memory == 0 ? 0.0 : std::min(100.0, used_gib / total_gib * 100.0);
  // Fields are told apart by position alone, so their order is the format. The nick, system and
  // processor texts pass through field; the values in common are inserted as they stand.
  return fmt::format("e1|{}|{}|{}|{}|{}|{}|{}|{:.2f}|{:.2f}|{:.2f}|{}|{}|{}|{}", player_field(nick),
                     common.hwid, common.ip, field(os), field(cpu), physical, facts.logical_cpus,
                     used_gib, total_gib, percent, allotted_mb, kRecordVersion, common.msk,
                     common.local);
}

// ---------------------------------------------------------------------------
// Sending.

std::uint64_t unix_now() {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
               .count();
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

std::string default_endpoint() {
  return fmt::format("https://{}/api/telemetry", deployment::kApiHost);
}

std::string default_public_key_pem() {
  std::string_view der = deployment::kTelemetryKey;
  std::string pem = "-----BEGIN PUBLIC KEY-----\n";
  // The key constant is already text and is only cut into PEM lines: 130 characters would give
  // lines of 64, 64 and 2.
  for (std::size_t i = 0; i < der.size(); i += 64) {
    pem += der.substr(i, 64);
    pem += '\n';
  }
  pem += "-----END PUBLIC KEY-----";
  return pem;
}

namespace {

// These deleters let the functions below return early at any failed step without leaking an
// OpenSSL object.
struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
};

std::unique_ptr<EVP_PKEY, PkeyFree> read_public_key(std::string_view pem) {
  // The buffer is read in place, not copied, so pem must stay alive until BIO_free. The parsed key
  // does not depend on it afterwards.
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (bio == nullptr) return nullptr;
  EVP_PKEY* key = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  std::unique_ptr<EVP_PKEY, PkeyFree> out(key);
  // A key of another type is refused here, because rsa_oaep sets RSA padding on it.
  if (out && EVP_PKEY_get_base_id(out.get()) != EVP_PKEY_RSA) out.reset();
  return out;
}

std::optional<std::string> aes_gcm(std::string_view plain, const unsigned char* key,
                                   const unsigned char* iv) {
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return std::nullopt;
  std::string out(plain.size() + 16, '\0');
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  int len = 0, fin = 0;
  // The cipher is chosen first, then the IV length, and only then are key and IV given, since the
  // length must be known when the IV is loaded. GCM adds no padding, so the ciphertext is as long
  // as the plain text. The tag exists only after the final step and goes into the 16 bytes
  // reserved behind it: 100 bytes in give 116 out.
  if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key, iv) != 1 ||
      EVP_EncryptUpdate(ctx.get(), o, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                        static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), o + len, &fin) != 1 ||
      static_cast<std::size_t>(len + fin) != plain.size() ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, o + plain.size()) != 1) {
    return std::nullopt;
  }
  return out;
}

std::optional<std::string> rsa_oaep(EVP_PKEY* key, const unsigned char* data, std::size_t size) {
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new(key, nullptr));
  if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING) != 1 ||
      EVP_PKEY_CTX_set_rsa_oaep_md(ctx.get(), EVP_sha256()) != 1 ||
      EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), EVP_sha256()) != 1) {
    return std::nullopt;
  }
  std::size_t len = 0;
  // With no output buffer this call only reports the largest size needed. The second call does the
  // work and sets the true length, hence the resize.
  if (EVP_PKEY_encrypt(ctx.get(), nullptr, &len, data, size) != 1) return std::nullopt;
  std::string out(len, '\0');
  if (EVP_PKEY_encrypt(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len, data, size) !=
      1) {
    return std::nullopt;
  }
  out.resize(len);
  return out;
}

std::string hex(std::string_view bytes) {
  return strings::to_hex(bytes.data(), bytes.size());
}

}  // namespace

std::optional<std::string> seal(std::string_view payload, std::string_view public_key_pem) {
  unsigned char key[32];
  unsigned char iv[12];
  // Each call draws a new key and IV, because reusing such a pair under GCM would break its
  // protection. The IV travels readable in the envelope, the key only in wrapped form.
  if (RAND_bytes(key, sizeof key) != 1 || RAND_bytes(iv, sizeof iv) != 1) return std::nullopt;
  auto pub = read_public_key(public_key_pem);
  std::optional<std::string> data, wrapped;
  if (pub) data = aes_gcm(payload, key, iv);
  // Each step runs only if the one before succeeded, so testing wrapped alone covers a bad key, a
  // failed encryption and a failed wrap. The plain key is wiped before that test, so both outcomes
  // pass through the wipe.
  if (data) wrapped = rsa_oaep(pub.get(), key, sizeof key);
  OPENSSL_cleanse(key, sizeof key);
  if (!wrapped) return std::nullopt;
  // The members in sorted order, compact. Written by hand: the byte strings
  // are hexadecimal and need no escaping, and a crash report's data runs to
  // tens of megabytes.
  std::string out = R"({"client":{"product":"Brevanto Launcher","version":")";
  out += kRecordVersion;
  out += R"("},"data":")";
  out += hex(*data);
  out += R"(","encrypted_key":")";
  out += hex(*wrapped);
  out += R"(","iv":")";
  out += strings::to_hex(iv, sizeof iv);
  out +=
      R"(","protection":{"content_algorithm":"AES-256-GCM","key_algorithm":"RSA-OAEP-SHA256"},"schema":")";
  out += kSchema;
  out += R"("})";
  return out;
}

std::chrono::seconds pause_after(unsigned failures) {
  if (failures < 3) return std::chrono::seconds(0);
  // The cap on the shift keeps it small for any count, and the minimum below sets the real
  // ceiling: 3, 4, 5 and 6 failures give 60, 120, 240 and 480 s, and 7 would give 960 but yields
  // 900.
  std::uint64_t pause = std::uint64_t{60} << std::min(failures - 3, 6u);
  return std::chrono::seconds(std::min<std::uint64_t>(pause, 900));
}

void record_dispatch_failure(std::uint64_t now) {
  std::uint8_t n = CONSECUTIVE_FAILURES.load();
  // A failed exchange reloads n, so simultaneous failures are each counted. The counter stays at
  // 255 instead of wrapping to 0, which would lift the back-off. After the loop n holds the value
  // before the increment, so count adds one.
  while (!CONSECUTIVE_FAILURES.compare_exchange_weak(n, n == 255 ? n : n + 1)) {
  }
  unsigned count = n == 255 ? 255u : n + 1u;
  if (count < 3) return;
  auto pause = pause_after(count);
  SUPPRESSED_UNTIL.store(now + static_cast<std::uint64_t>(pause.count()));
  log::debug(kTarget, "[Telemetry] Приёмник недоступен ({} неудач подряд), пауза {} с", count,
             pause.count());
}

namespace {

// Filling in defaults twice changes nothing, which matters because dispatch_event passes its
// completed options on to post_encrypted.
SenderOptions with_defaults(SenderOptions o) {
  if (o.endpoint.empty()) o.endpoint = default_endpoint();
  if (o.public_key_pem.empty()) o.public_key_pem = default_public_key_pem();
  if (!o.now) o.now = unix_now;
  return o;
}

}  // namespace

void post_encrypted(std::string_view payload) {
  post_encrypted(payload, {});
}

void post_encrypted(std::string_view payload, const SenderOptions& given) {
  using namespace std::chrono_literals;
  SenderOptions o = with_defaults(given);
  auto envelope = seal(payload, o.public_key_pem);
  // Failing to seal or to build a client returns without touching the failure count, which
  // therefore reflects only posts that were attempted.
  if (!envelope) return;
  http::ClientOptions co;
  co.user_agent =
      fmt::format("Brevanto-Launcher/{} (+{})", deployment::kVersion, deployment::kSiteUrl);
  co.total_timeout = o.timeout;
  co.tls12_minimum = true;
  auto client = http::Client::build(std::move(co));
  if (!client) return;
  http::Request r;
  r.method = http::Method::Post;
  r.url = o.endpoint;
  r.headers.push_back({"Content-Type", "application/json"});
  r.body = std::move(*envelope);
  // The receiver's answer is of no use: a success body is dropped unread.
  r.sink = [](std::string_view) { return true; };
  auto outcome = client->send(std::move(r));
  // An answer with a non-success status counts as a failure just like a broken connection. A
  // single success clears both the count and the pause.
  if (outcome.ok() && outcome->success()) {
    CONSECUTIVE_FAILURES.store(0);
    SUPPRESSED_UNTIL.store(0);
    return;
  }
  record_dispatch_failure(o.now());
}

void dispatch_event(std::string text) {
  dispatch_event(std::move(text), {});
}

void dispatch_event(std::string text, const SenderOptions& given) {
  SenderOptions o = with_defaults(given);
  // The comparison is strict, so a record goes out again in the very second the pause ends.
  // Records arriving earlier are dropped, not queued.
  if (o.now() < SUPPRESSED_UNTIL.load()) return;
  if (!EVENTS_ENABLED.load()) return;
  nlohmann::json payload = {{"text", std::move(text)}, {"type", "text"}};
  post_encrypted(record::dump_compact(payload), o);
}

}  // namespace brevanto::utils::crash_log_handler
