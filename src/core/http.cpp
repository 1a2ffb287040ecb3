/*
 * Runs HTTPS requests over libcurl multi handles and turns each into an Outcome, a Response or an
 * Error. A request becomes a Transfer that start configures once and prepare_hop aims at one
 * address; libcurl feeds on_header and on_body, and finish_hop either prepares the next redirect
 * hop or sets the outcome. Client::fetch_all drives a group to the end, while Batch lets requests
 * join and finish one by one. Both borrow a multi handle from a pool shared by clients with equal
 * options, and must detach their easy handles before giving it back. The last part decodes bodies
 * to UTF-8 under a size limit.
 */
#include "core/http.hpp"

#include <curl/curl.h>
#include <iconv.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "core/deployment.hpp"
#include "core/strings.hpp"
#include "core/unicode.hpp"
#include "core/url.hpp"

namespace brevanto::http {
namespace {

using strings::ascii_lower;
using strings::equal_ascii_case;

// Line ends are cut from the back only, which is enough to make the bare "\r\n" that closes a
// response head come out empty in on_header.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

bool global_init() {
  // The function-local static makes the first caller run the initialisation once, with other
  // threads waiting for it; a failure is remembered and not tried again.
  static const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ok;
}

// 304 and 300 are left out, so they reach the caller as ordinary responses even when they carry a
// Location header.
bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// libcurl reads a time-out of 0 as "no limit", so the result is held at 1 or more: 0.4 ms left
// truncates to 0 and is raised to 1.
long millis_left(Clock::time_point end, Clock::time_point now) {
  auto ms = std::chrono::duration_cast<milliseconds>(end - now).count();
  return static_cast<long>(std::max<decltype(ms)>(ms, 1));
}

// One request from its first hop to its outcome.
struct Transfer {
  // Owns the body that libcurl reads by pointer while sending, so it must not change while a hop
  // is under way.
  Request req;
  // Points into the pool's options, so the pool has to outlive the transfer.
  const ClientOptions* opts = nullptr;
  CURL* easy = nullptr;
  // The parsed address of the current hop, which the easy handle refers to without owning it.
  CURLU* address = nullptr;
  curl_slist* header_list = nullptr;
  curl_slist* connect_to = nullptr;
  // libcurl writes here through a raw pointer for as long as the easy handle lives, one reason a
  // Transfer must stay at one address in memory.
  char errbuf[CURL_ERROR_SIZE] = {};
  // Set once in start and kept across redirects, so the total time-out covers the whole chain.
  Clock::time_point started;
  // The host of the original request, against which later hops are compared to decide on
  // credentials and on cross-host redirects.
  std::string first_host;
  std::string url;  // of the current hop
  Method method = Method::Get;
  int redirects = 0;

  // The response of the current hop.
  long status = 0;
  // Set at the blank line that ends a final (non-1xx) head; finish_hop reports a status with an
  // error only when this is true.
  bool head_done = false;
  bool redirecting = false;
  bool streaming = false;
  Headers headers;
  std::string body;
  // This flag and the next record why a callback aborted, since libcurl reports the same kind of
  // write error for both.
  bool too_large = false;
  bool stopped = false;

  // Empty while the transfer runs. Whoever ends the transfer must fill it first, because fetch_all
  // and Batch read it without checking.
  std::optional<Outcome> outcome;

  // The easy handle goes first, since it still refers to the address and both lists; the list
  // calls accept null.
  ~Transfer() {
    if (easy) curl_easy_cleanup(easy);
    if (address) curl_url_cleanup(address);
    curl_slist_free_all(header_list);
    curl_slist_free_all(connect_to);
  }

  // With repeated headers the first one wins. The view points into `headers` and is void once they
  // are cleared for the next head.
  std::optional<std::string_view> find_header(std::string_view name) const {
    for (const auto& h : headers) {
      if (equal_ascii_case(h.name, name)) return h.value;
    }
    return std::nullopt;
  }

  void fail(ErrorKind kind, std::string text, long at_status = 0) {
    outcome.emplace(Error{kind, std::move(text), at_status});
  }
};

// libcurl calls this once for each header line, including the status line and the closing blank
// one. Returning anything but the length given aborts the transfer, which is how a refusal by
// on_head stops it.
size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t len = size * n;
  std::string_view line(data, len);
  if (line.rfind("HTTP/", 0) == 0) {
    // A new response head (a redirect hop or an interim 1xx).
    t->headers.clear();
    // Everything learned from the previous head is dropped, so that an interim 103, say, leaves
    // neither its headers nor its status to the final response.
    t->head_done = false;
    t->redirecting = false;
    t->status = 0;
    auto sp = line.find(' ');
    // For "HTTP/1.1 404 Not Found" parsing starts after the first space and stops at the next one,
    // giving 404; HTTP/2 lines without a reason phrase work the same way.
    if (sp != std::string_view::npos) t->status = std::strtol(line.data() + sp + 1, nullptr, 10);
    return len;
  }
  if (trim(line).empty()) {
    // The blank line after a 1xx head is passed over, since the real head is still to come.
    if (t->status >= 200) {
      t->head_done = true;
      // A redirect status without Location is treated as a final response: on_head sees it and its
      // body is kept.
      t->redirecting = is_redirect(t->status) && t->find_header("location").has_value();
      // The sink gets bodies of 2xx responses only. An error page goes to `body` under the
      // max_body limit instead, so it cannot end up in a download.
      t->streaming = t->req.sink && t->status >= 200 && t->status <= 299;
      // Heads of redirects that are to be followed are hidden from on_head, which judges just the
      // response the caller will get.
      if (!t->redirecting && t->req.on_head && !t->req.on_head(t->status, t->headers)) {
        t->stopped = true;
        return 0;
      }
    }
    return len;
  }
  // A line without a colon is ignored; the split is at the first colon, so a value such as a URL
  // may hold more of them.
  auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    t->headers.push_back(Header{std::string(trim(line.substr(0, colon))),
                                std::string(trim(line.substr(colon + 1)))});
  }
  return len;
}

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t len = size * n;
  if (t->redirecting) return len;  // the body of a redirect is of no use
  if (t->streaming) {
    // The sink takes the data as it arrives and max_body does not apply to it; a false return ends
    // the transfer through the `stopped` flag.
    if (!t->req.sink(std::string_view(data, len))) {
      t->stopped = true;
      return 0;
    }
    return len;
  }
  // A body of exactly max_body bytes passes. With a limit of 10 and 6 bytes held, a chunk of 4 is
  // added, while a chunk of 5 is refused whole and aborts the transfer.
  if (t->body.size() + len > t->req.max_body) {
    t->too_large = true;
    return 0;
  }
  t->body.append(data, len);
  return len;
}

// Whether the access header may go to this hop: only over https, only to
// the operator's API and session hosts as libcurl itself reads the address.
bool access_allowed(std::string_view scheme, std::string_view host) {
  return scheme == "https" && (host == deployment::kApiHost || host == deployment::kGateHost);
}

// Sets up the next hop of `t` for `url`. False when the transfer ended
// instead (with its outcome set).
bool prepare_hop(Transfer& t, const std::string& url) {
  // Called by start for the original address and by finish_hop for each redirect, after it has
  // raised `redirects`; zero therefore marks the first hop.
  const bool first = t.redirects == 0;
  // The reading that host checks are decided on, handed to libcurl whole.
  auto address = url::Address::parse(url);
  if (!address) {
    t.fail(ErrorKind::Other, fmt::format("Неверный адрес: {}", url));
    return false;
  }
  // Copied out of the parsed address because its handle is released to libcurl further down, while
  // these are needed in between.
  const std::string scheme = address->origin().scheme;
  const std::string host = address->origin().host;
  if (scheme != "https") {
    t.fail(ErrorKind::Other, first ? fmt::format("Разрешены только адреса https: {}", url)
                                   : fmt::format("Переадресация не по https отклонена: {}", url));
    return false;
  }
  if (first) t.first_host = host;
  // The comparison is with the original host, not the previous hop, so a chain cannot drift away
  // one step at a time.
  if (!first && !t.req.cross_host_redirects && host != t.first_host) {
    t.fail(ErrorKind::Other, fmt::format("Переадресация на другой узел отклонена: {}", url));
    return false;
  }

  // Time left: the client's (or the request's) total time-out counts from
  // the first hop; the caller's deadline bounds everything.
  const auto now = Clock::now();
  std::optional<Clock::time_point> end;
  // The request's own time-out replaces the client's and may be longer; the two are not combined.
  auto total = t.req.timeout ? t.req.timeout : t.opts->total_timeout;
  if (total) end = t.started + *total;
  bool deadline_first = false;
  // The earlier limit wins and a tie goes to the deadline. With a start at 0 s, a total of 30 s
  // and a deadline at 20 s, `end` is 20 s and running out is reported as Deadline.
  if (t.req.deadline && (!end || *t.req.deadline <= *end)) {
    end = t.req.deadline;
    deadline_first = true;
  }
  if (end && *end <= now) {
    t.fail(deadline_first ? ErrorKind::Deadline : ErrorKind::Timeout, "Время запроса истекло");
    return false;
  }
  // Set anew on every hop to what remains: 30 s in total with 12 s spent on earlier hops leaves
  // 18000 ms here. 0 means no limit.
  curl_easy_setopt(t.easy, CURLOPT_TIMEOUT_MS, end ? millis_left(*end, now) : 0L);

  // Headers: the client's defaults, the request's own over them; on a hop
  // to another host, credentials of the caller stay behind; the access
  // header only where it belongs.
  Headers merged;
  // Defaults go in first, so a request header of the same name, in whatever case, overwrites the
  // value in place. A caller's own copy of the access header is dropped, which leaves the check
  // below as its one source.
  auto put = [&](const Header& h) {
    if (equal_ascii_case(h.name, kAccessHeader)) return;
    if (host != t.first_host &&
        (equal_ascii_case(h.name, "authorization") || equal_ascii_case(h.name, "cookie")))
      return;
    auto it = std::find_if(merged.begin(), merged.end(),
                           [&](const Header& m) { return equal_ascii_case(m.name, h.name); });
    if (it != merged.end()) {
      it->value = h.value;
    } else {
      merged.push_back(h);
    }
  };
  for (const auto& h : t.opts->default_headers) put(h);
  for (const auto& h : t.req.headers) put(h);
  curl_slist* list = nullptr;
  for (const auto& h : merged) list = curl_slist_append(list, (h.name + ": " + h.value).c_str());
  // Decided again for each hop, so a redirect from one of the allowed hosts to another address
  // goes out without the token.
  if (t.opts->access_header && access_allowed(scheme, host)) {
    list = curl_slist_append(
        list, fmt::format("{}: {}", kAccessHeader, deployment::kAccessToken).c_str());
  }
  // An empty value removes the header libcurl would add by itself: with "Expect: 100-continue" a
  // larger upload could wait for the server's go-ahead before sending its body.
  list = curl_slist_append(list, "Expect:");
  curl_easy_setopt(t.easy, CURLOPT_HTTPHEADER, list);
  // libcurl keeps a pointer to the list rather than a copy, so the old list may be freed only
  // after the handle has been given the new one.
  curl_slist_free_all(t.header_list);
  t.header_list = list;

  // Method and body.
  curl_easy_setopt(t.easy, CURLOPT_CUSTOMREQUEST, static_cast<char*>(nullptr));
  // The easy handle is reused between hops and keeps its settings, hence the reset of the custom
  // verb above: without it a PUT that a 303 turned into GET would still be sent as PUT.
  switch (t.method) {
    case Method::Get:
      curl_easy_setopt(t.easy, CURLOPT_HTTPGET, 1L);
      break;
    case Method::Head:
      curl_easy_setopt(t.easy, CURLOPT_NOBODY, 1L);
      break;
    case Method::Post:
    case Method::Put:
    case Method::Patch:
    case Method::Delete:
      curl_easy_setopt(t.easy, CURLOPT_NOBODY, 0L);
      // A DELETE without a body is set up like a GET and gets its verb below, so no empty form
      // body or content type is sent with it.
      if (t.method == Method::Delete && t.req.body.empty()) {
        curl_easy_setopt(t.easy, CURLOPT_HTTPGET, 1L);
      } else {
        // The size is given explicitly because the body may hold zero bytes, at which libcurl
        // would otherwise stop measuring it.
        curl_easy_setopt(t.easy, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(t.req.body.size()));
        // libcurl does not copy this data; it reads straight from the string in t.req.
        curl_easy_setopt(t.easy, CURLOPT_POSTFIELDS, t.req.body.data());
      }
      // PUT, PATCH and a DELETE with a body travel as a POST whose verb is replaced.
      if (t.method != Method::Post) {
        const char* name = t.method == Method::Put     ? "PUT"
                           : t.method == Method::Patch ? "PATCH"
                                                       : "DELETE";
        curl_easy_setopt(t.easy, CURLOPT_CUSTOMREQUEST, name);
      }
      break;
  }

  // Ownership passes from the parsed address to `t`. The previous handle is freed only after
  // libcurl has been pointed at the new one.
  CURLU* u = address->release();
  curl_easy_setopt(t.easy, CURLOPT_CURLU, u);
  if (t.address) curl_url_cleanup(t.address);
  t.address = u;
  t.url = url;
  // Clears what the callbacks gathered on the previous hop, so that an error before the new head
  // arrives is not reported with the redirect's status.
  t.status = 0;
  t.head_done = t.redirecting = t.streaming = false;
  t.headers.clear();
  t.body.clear();
  t.errbuf[0] = '\0';
  return true;
}

// Configures the easy handle once for the whole chain, then lets prepare_hop set what differs per
// hop. On false the outcome is set and the handle must not be added to a multi handle, though
// `easy` may still need cleaning up.
bool start(Transfer& t, const ClientOptions& opts, CURLSH* share) {
  t.opts = &opts;
  t.started = Clock::now();
  t.method = t.req.method;
  t.easy = curl_easy_init();
  if (t.easy == nullptr) {
    t.fail(ErrorKind::Other, "Не удалось создать запрос libcurl");
    return false;
  }
  CURL* e = t.easy;
  // The way back from a finished easy handle to its Transfer; the drive loops read it with
  // CURLINFO_PRIVATE.
  curl_easy_setopt(e, CURLOPT_PRIVATE, &t);
  // Keeps libcurl from using signals for time-outs, which would not work with transfers running in
  // several threads.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  // Redirects are followed by finish_hop instead, so that every new address goes through the
  // https, host, deadline and credential rules of prepare_hop.
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.errbuf);
  // Behind a proxy from the environment, the tunnel's "200 Connection
  // established" is the proxy's word, not the server's: it must not pass
  // for the response head when TLS to the server then fails.
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  // A large receive buffer pays for streamed downloads only; a body read
  // into memory (a poll's few kilobytes) keeps libcurl's own small one.
  if (t.req.sink) curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 512L * 1024L);
  if (share) curl_easy_setopt(e, CURLOPT_SHARE, share);
  if (!opts.user_agent.empty()) curl_easy_setopt(e, CURLOPT_USERAGENT, opts.user_agent.c_str());
  if (opts.connect_timeout) {
    // At least 1 ms, because 0 would select libcurl's own default connect time-out rather than an
    // immediate one.
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(std::max<long long>(opts.connect_timeout->count(), 1)));
  }
  // Sets the lowest version accepted; TLS 1.3 can still be negotiated.
  if (opts.tls12_minimum) curl_easy_setopt(e, CURLOPT_SSLVERSION, long{CURL_SSLVERSION_TLSv1_2});
  // A cached connection that has been idle longer than this is closed instead of reused.
  curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, static_cast<long>(opts.idle_timeout.count()));
  // Both values are needed for the check to work. A transfer slower than the limit for the whole
  // period ends with libcurl's time-out code, which classify maps to Timeout.
  if (opts.low_speed_bytes > 0 && opts.low_speed_time.count() > 0) {
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, opts.low_speed_bytes);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(opts.low_speed_time.count()));
  }
  curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(e, CURLOPT_TCP_KEEPIDLE, static_cast<long>(opts.keepalive_idle.count()));
  curl_easy_setopt(e, CURLOPT_TCP_KEEPINTVL, static_cast<long>(opts.keepalive_interval.count()));
  // Setting the bundle keeps libcurl's certificate folder, which is the
  // system store: the extra authority adds to it and replaces nothing.
  if (!deployment::kCaFile.empty()) {
    curl_easy_setopt(e, CURLOPT_CAINFO, std::string(deployment::kCaFile).c_str());
  }
  if (t.req.range) {
    // Both ends are inclusive: first 100 and last 199 give "100-199", which is 100 bytes, and
    // without a last one "100-" asks for the rest. The range stays set on redirect hops.
    auto r = t.req.range->last ? fmt::format("{}-{}", t.req.range->first, *t.req.range->last)
                               : fmt::format("{}-", t.req.range->first);
    curl_easy_setopt(e, CURLOPT_RANGE, r.c_str());
  }
#ifdef BREVANTO_TEST_HOOKS
  // The test build reaches the loopback operator under the deployment's
  // host names; TLS still checks each name against the certificate.
  if (const char* http_to = std::getenv("BREVANTO_TEST_CONNECT_TO_HTTP"); http_to && *http_to) {
    // An entry with an empty host matches any host. libcurl takes the first match, so this one for
    // port 80 has to come before the catch-all entry below.
    t.connect_to = curl_slist_append(t.connect_to, fmt::format(":80:{}", http_to).c_str());
  }
  if (const char* to = std::getenv("BREVANTO_TEST_CONNECT_TO"); to && *to) {
    t.connect_to = curl_slist_append(t.connect_to, fmt::format("::{}", to).c_str());
  }
  if (t.connect_to) curl_easy_setopt(e, CURLOPT_CONNECT_TO, t.connect_to);
#endif
  return prepare_hop(t, t.req.url);
}

// Groups failures to reach the server or to agree on TLS as Connect. The Deadline kind is not
// produced here, since libcurl cannot tell it from a time-out; finish_hop sorts that out.
ErrorKind classify(CURLcode rc) {
  switch (rc) {
    case CURLE_OPERATION_TIMEDOUT:
      return ErrorKind::Timeout;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_CRL_BADFILE:
      return ErrorKind::Connect;
    default:
      return ErrorKind::Other;
  }
}

// Handles the end of one hop. True when the transfer goes on with a new hop.
bool finish_hop(Transfer& t, CURLcode rc) {
  if (rc != CURLE_OK) {
    // A status counts only once its head was complete; a failure earlier in the hop is reported
    // with 0.
    const long at = t.head_done ? t.status : 0;
    if (t.too_large) {
      t.fail(ErrorKind::Other,
             fmt::format("Ответ больше {} МиБ, приём остановлен", t.req.max_body >> 20), at);
    } else if (t.stopped) {
      t.fail(ErrorKind::Other, "Приём ответа остановлен получателем", at);
    } else {
      ErrorKind kind = classify(rc);
      // libcurl's timer works in whole milliseconds and may fire a little before the deadline, so
      // 20 ms of slack is allowed: a time-out noticed 5 ms early is still a Deadline, one 2 s
      // early stays a Timeout.
      if (kind == ErrorKind::Timeout && t.req.deadline &&
          Clock::now() + milliseconds(20) >= *t.req.deadline) {
        kind = ErrorKind::Deadline;
      }
      // The error buffer holds the more detailed text but may be empty, in which case the generic
      // text for the code is used.
      t.fail(kind, t.errbuf[0] ? std::string(t.errbuf) : std::string(curl_easy_strerror(rc)), at);
    }
    return false;
  }
  long status = 0;
  curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
  if (t.redirecting) {
    char* next = nullptr;
    curl_easy_getinfo(t.easy, CURLINFO_REDIRECT_URL, &next);
    // When libcurl can make no address out of Location, the response is handed over as it is, with
    // an empty body because on_body has dropped it.
    if (next != nullptr) {
      // Exactly kMaxRedirects hops are followed; the next one fails.
      if (++t.redirects > kMaxRedirects) {
        t.fail(ErrorKind::Other, fmt::format("Больше {} переадресаций подряд", kMaxRedirects));
        return false;
      }
      // A 303 makes everything but HEAD a GET, and 301 or 302 does so for POST alone. A PUT
      // answered with 302, or a POST answered with 307, is repeated with its method and body.
      if (status == 303 && t.method != Method::Head) t.method = Method::Get;
      if ((status == 301 || status == 302) && t.method == Method::Post) t.method = Method::Get;
      if (t.method == Method::Get) t.req.body.clear();
      // Copied because `next` belongs to the easy handle, which prepare_hop is about to change.
      std::string url(next);
      return prepare_hop(t, url);
    }
  }
  Response r;
  r.status = status;
  r.headers = std::move(t.headers);
  r.body = std::move(t.body);
  r.url = t.url;
  r.max_body = t.req.max_body;
  t.outcome.emplace(std::move(r));
  return false;
}

// Name lookups and TLS sessions shared by every transfer of one pool, so a
// connection that has to be made anew resumes its TLS session instead of a
// full handshake.
class Shared {
 public:
  Shared() : share_(curl_share_init()) {
    if (!share_) return;
    // The lock functions must be in place before the share is used by transfers in several
    // threads. libcurl gets `this` with them, which is why the class cannot be copied.
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, unlock);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  ~Shared() {
    // libcurl calls the lock functions during this clean-up too; the mutexes still exist then, as
    // members are destroyed after the destructor body.
    if (share_) curl_share_cleanup(share_);
  }
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;
  CURLSH* get() const { return share_; }

 private:
  // Shared and exclusive access take the same plain mutex, so readers of one kind of data also
  // wait for each other.
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Shared*>(user)->mu_[slot(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Shared*>(user)->mu_[slot(data)].unlock();
  }
  // Each kind of data has its own mutex, so name lookups do not hold up TLS sessions; a value
  // beyond the table falls into the last slot.
  static std::size_t slot(curl_lock_data data) {
    return std::min<std::size_t>(static_cast<std::size_t>(data), kSlots - 1);
  }
  static constexpr std::size_t kSlots = CURL_LOCK_DATA_LAST + 1;
  CURLSH* share_;
  std::mutex mu_[kSlots];
};

// Everything a client profile is made of: equal keys, one pool.
std::string profile_key(const ClientOptions& o) {
  std::string key =
      fmt::format("{}:{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}", o.user_agent.size(), o.user_agent,
                  o.connect_timeout ? o.connect_timeout->count() : -1,
                  o.total_timeout ? o.total_timeout->count() : -1, o.idle_timeout.count(),
                  o.max_idle_connections ? *o.max_idle_connections : -1, o.keepalive_idle.count(),
                  o.keepalive_interval.count(), o.low_speed_bytes, o.low_speed_time.count(),
                  o.access_header, o.tls12_minimum, o.default_headers.size());
  for (const auto& h : o.default_headers) {
    key += fmt::format("|{}:{}|{}:{}", h.name.size(), h.name, h.value.size(), h.value);
  }
  return key;
}

}  // namespace

// `shared` is declared before `idle` and the destructor closes the multi handles itself, so their
// connections are gone before the share is cleaned up. A multi handle is used by one borrower at a
// time; the mutex guards just the list.
struct Client::Pool {
  ClientOptions options;
  Shared shared;
  std::mutex mu;
  std::vector<CURLM*> idle;  // each multi handle keeps its own connection cache

  ~Pool() {
    for (CURLM* m : idle) curl_multi_cleanup(m);
  }

  CURLM* take() {
    {
      std::lock_guard lock(mu);
      if (!idle.empty()) {
        // The handle returned last is taken first, as its connections are the likeliest to be
        // still open. With the list empty a new one is made outside the lock, and null is returned
        // if that fails.
        CURLM* m = idle.back();
        idle.pop_back();
        return m;
      }
    }
    CURLM* m = curl_multi_init();
    if (m && options.max_idle_connections) {
      curl_multi_setopt(m, CURLMOPT_MAXCONNECTS, *options.max_idle_connections);
    }
    return m;
  }

  // The handle must come back with no easy handles attached, because another thread may take it at
  // once.
  void give(CURLM* m) {
    std::lock_guard lock(mu);
    idle.push_back(m);
  }
};

namespace {

// The pools of the client profiles built so far, kept for the life of the
// process: an operation that builds its client anew (every poll does) finds
// the connections, TLS sessions and certificate store of the last one still
// open instead of paying a handshake each time. Profiles are a handful of
// fixed option sets; past the bound a client gets a pool of its own.
constexpr std::size_t kMaxProfiles = 32;

}  // namespace

// Returns the pool for these options, making it when none is kept yet. The lock is held from
// lookup to insertion, so two threads with equal options cannot build two pools for one profile.
std::shared_ptr<Client::Pool> Client::profile_pool(ClientOptions options) {
  static std::mutex mu;
  // Allocated and not freed, so no destructor touches the pools at exit while other threads may
  // still use them.
  static auto* pools = new std::map<std::string, std::shared_ptr<Client::Pool>>;
  if (options.own_pool) {
    auto pool = std::make_shared<Client::Pool>();
    pool->options = std::move(options);
    return pool;
  }
  // The key must be made before the options are moved into the pool.
  std::string key = profile_key(options);
  std::lock_guard lock(mu);
  if (auto it = pools->find(key); it != pools->end()) return it->second;
  auto pool = std::make_shared<Client::Pool>();
  pool->options = std::move(options);
  // When the map is full the pool is still returned, but it lives only as long as the clients and
  // batches that hold it.
  if (pools->size() < kMaxProfiles) pools->emplace(std::move(key), pool);
  return pool;
}

brevanto::Result<Client> Client::build(ClientOptions options) {
  if (!global_init()) return fail("libcurl не запустился");
  auto* info = curl_version_info(CURLVERSION_NOW);
  // Checked up front because every request here needs https; without TLS support each one would
  // fail later with a less clear error.
  if (info == nullptr || (info->features & CURL_VERSION_SSL) == 0) {
    return fail("libcurl собран без TLS");
  }
  return Client(profile_pool(std::move(options)));
}

const ClientOptions& Client::options() const {
  return pool_->options;
}

Outcome Client::get(std::string url) const {
  Request r;
  r.url = std::move(url);
  return send(std::move(r));
}

Outcome Client::send(Request request) const {
  std::vector<Request> one;
  one.push_back(std::move(request));
  // One request gives exactly one outcome, also on failure, so front() exists.
  return std::move(fetch_all(std::move(one)).front());
}

// Runs all requests at once on one multi handle and blocks until the last has ended. Outcomes come
// back in the order of the requests, whatever order they finish in, and one failing does not stop
// the others.
std::vector<Outcome> Client::fetch_all(std::vector<Request> requests) const {
  std::vector<std::unique_ptr<Transfer>> transfers;
  transfers.reserve(requests.size());
  for (auto& r : requests) {
    // Held by pointer because libcurl keeps the Transfer's address and that of its error buffer.
    auto t = std::make_unique<Transfer>();
    t->req = std::move(r);
    transfers.push_back(std::move(t));
  }

  CURLM* multi = pool_->take();
  if (multi == nullptr) {
    std::vector<Outcome> out;
    for (std::size_t i = 0; i < transfers.size(); ++i) {
      out.emplace_back(Error{ErrorKind::Other, "Не удалось создать очередь запросов libcurl", 0});
    }
    return out;
  }

  int active = 0;
  for (auto& t : transfers) {
    // A transfer that fails to start already has its outcome and is not counted, otherwise the
    // loop below would wait for it forever.
    if (start(*t, pool_->options, pool_->shared.get())) {
      curl_multi_add_handle(multi, t->easy);
      ++active;
    }
  }
  while (active > 0) {
    int running = 0;
    curl_multi_perform(multi, &running);
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      CURL* easy = msg->easy_handle;
      // The result is read before the handle is removed, since removal makes the message invalid.
      const CURLcode rc = msg->data.result;
      Transfer* t = nullptr;
      curl_easy_getinfo(easy, CURLINFO_PRIVATE, &t);
      curl_multi_remove_handle(multi, easy);
      if (finish_hop(*t, rc)) {
        // Removing and adding again is what restarts a finished easy handle, now with the settings
        // of the next hop; `active` stays as it is.
        curl_multi_add_handle(multi, easy);
      } else {
        --active;
      }
    }
    if (active == 0) break;
    // Sleeps until a socket or a libcurl timer needs attention, for one second at the most.
    curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
  }
  std::vector<Outcome> out;
  out.reserve(transfers.size());
  for (auto& t : transfers) {
    // Before the multi handle goes back to the pool, where another thread
    // may take it at once.
    curl_easy_cleanup(t->easy);
    t->easy = nullptr;
    out.push_back(std::move(*t->outcome));
  }
  pool_->give(multi);
  return out;
}

// A request is in `live` from add until end moves its outcome to `ended`, where it stays until
// wait hands it over. The pool comes first so that it is destroyed last, after transfers that
// point to its options and share.
struct Batch::Impl {
  std::shared_ptr<Client::Pool> pool;
  CURLM* multi = nullptr;
  std::map<std::uint64_t, std::unique_ptr<Transfer>> live;
  std::vector<std::pair<std::uint64_t, Outcome>> ended;
  std::atomic<bool> woken{false};

  // The id is taken by value because callers may pass the key of the very map entry erased here.
  // After the erase `t` is gone.
  void end(std::uint64_t id, Transfer& t) {
    if (t.easy) {
      curl_multi_remove_handle(multi, t.easy);
      curl_easy_cleanup(t.easy);
      t.easy = nullptr;
    }
    ended.emplace_back(id, std::move(*t.outcome));
    live.erase(id);
  }
};

Batch::Batch(const Client& client) : impl_(std::make_unique<Impl>()) {
  impl_->pool = client.pool_;
  impl_->multi = impl_->pool->take();
}

Batch::~Batch() {
  for (auto& [id, t] : impl_->live) {
    // Unfinished requests are dropped without an outcome. They must be detached and destroyed
    // before the multi handle goes back to the pool.
    if (t->easy && impl_->multi) curl_multi_remove_handle(impl_->multi, t->easy);
  }
  impl_->live.clear();
  if (impl_->multi) impl_->pool->give(impl_->multi);
}

void Batch::add(std::uint64_t id, Request request) {
  auto t = std::make_unique<Transfer>();
  t->req = std::move(request);
  Transfer& ref = *t;
  // Stored before start so that a failure can go through end like any other finish; it then shows
  // up in the next wait rather than here.
  impl_->live[id] = std::move(t);
  if (impl_->multi == nullptr) {
    ref.fail(ErrorKind::Other, "Не удалось создать очередь запросов libcurl");
  } else if (start(ref, impl_->pool->options, impl_->pool->shared.get())) {
    curl_multi_add_handle(impl_->multi, ref.easy);
    return;
  }
  impl_->end(id, ref);
}

// Drives the transfers until at least one has ended, the time is up or wakeup is called, and
// returns what has ended, possibly nothing. Transfers move on only inside this call. At least one
// round is run, so a wait of 0 still makes progress.
std::vector<std::pair<std::uint64_t, Outcome>> Batch::wait(milliseconds max_wait) {
  auto& m = *impl_;
  const auto until = Clock::now() + max_wait;
  while (m.ended.empty() && m.multi != nullptr) {
    int running = 0;
    curl_multi_perform(m.multi, &running);
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(m.multi, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      CURL* easy = msg->easy_handle;
      const CURLcode rc = msg->data.result;
      Transfer* t = nullptr;
      curl_easy_getinfo(easy, CURLINFO_PRIVATE, &t);
      curl_multi_remove_handle(m.multi, easy);
      if (finish_hop(*t, rc)) {
        curl_multi_add_handle(m.multi, easy);
        continue;
      }
      // The easy handle leads to the Transfer but not to its id, hence the search by address.
      auto it = std::find_if(m.live.begin(), m.live.end(),
                             [t](const auto& kv) { return kv.second.get() == t; });
      if (it != m.live.end()) m.end(it->first, *t);
    }
    if (!m.ended.empty()) break;
    const auto now = Clock::now();
    if (now >= until) break;
    // Catches a wakeup made before the poll; the check after the poll catches one made during it.
    // A wakeup that arrives while results are being returned stays set and can end a later wait
    // early.
    if (m.woken.exchange(false)) break;
    const auto left_ms = std::chrono::duration_cast<milliseconds>(until - now).count();
    // Under a millisecond left rounds down to 0 and is raised to 1, so the loop does not spin;
    // 5000 ms is cut to 1000 and the loop comes round again.
    curl_multi_poll(m.multi, nullptr, 0, static_cast<int>(std::clamp<long long>(left_ms, 1, 1000)),
                    nullptr);
    if (m.woken.exchange(false)) break;
  }
  return std::exchange(m.ended, {});
}

void Batch::wakeup() {
  // The flag is set before the poll is interrupted, so that wait finds it when it wakes. Both
  // steps may be done from another thread.
  impl_->woken = true;
  if (impl_->multi) curl_multi_wakeup(impl_->multi);
}

std::size_t Batch::running() const {
  // Ended requests whose outcome has not been collected yet are not counted.
  return impl_->live.size();
}

// The view points into this Response and must not outlive it; of repeated headers the first is
// given.
std::optional<std::string_view> Response::header(std::string_view name) const {
  for (const auto& h : headers) {
    if (equal_ascii_case(h.name, name)) return std::string_view(h.value);
  }
  return std::nullopt;
}

brevanto::Result<std::string> Response::text() const {
  // The receive limit is applied again to the decoded text, which can be longer than the body: the
  // euro sign is one byte in windows-1252 and three in UTF-8.
  auto text = decode_text(body, header("content-type").value_or(""), max_body);
  if (!text) return fail(fmt::format("Ответ больше {} МиБ, приём остановлен", max_body >> 20));
  return std::move(*text);
}

namespace {

void append_replacement(std::string& out) {
  out += "\xEF\xBF\xBD";
}

// Where a decoder stops: once its text passes `max`, `over` is set and the
// text goes no further.
struct Cap {
  std::size_t max;
  bool over = false;

  bool full(const std::string& out) {
    // Exactly `max` bytes are still allowed. `over` stays set once raised, and the text may by
    // then exceed the limit by the last piece appended.
    if (out.size() > max) over = true;
    return over;
  }
};

// UTF-8 with each maximal malformed subpart replaced by U+FFFD.
std::string decode_utf8(std::string_view in, Cap& cap) {
  std::string out = unicode::to_valid_utf8(in, cap.max);
  cap.full(out);
  return out;
}

// Gives the first charset parameter in lower case, without quotes: `text/html; charset="KOI8-R"`
// yields `koi8-r`. Other parameters are skipped, and an empty string means none was found.
std::string charset_of(std::string_view content_type) {
  std::size_t pos = 0;
  while ((pos = content_type.find(';', pos)) != std::string_view::npos) {
    ++pos;
    std::string_view param = trim(content_type.substr(pos));
    auto end = param.find(';');
    param = trim(param.substr(0, end));
    auto eq = param.find('=');
    if (eq == std::string_view::npos || !equal_ascii_case(trim(param.substr(0, eq)), "charset"))
      continue;
    std::string_view v = trim(param.substr(eq + 1));
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    std::string label;
    for (char c : v) label.push_back(ascii_lower(c));
    return label;
  }
  return {};
}

// The iconv name of a charset label, or nothing for UTF-8 and for labels we
// do not take (the decoder then reads UTF-8).
std::optional<std::string> iconv_name(const std::string& label) {
  if (label.empty() || label == "utf-8" || label == "utf8" || label == "unicode-1-1-utf-8")
    return std::nullopt;
  for (char c : label) {
    // The slash is not accepted, so a label from the server cannot pass iconv options such as
    // "//IGNORE" along with the name.
    bool fine = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
                c == '.' || c == ':';
    if (!fine) return std::nullopt;
  }
  // As browsers read them: these labels all mean windows-1252, and bare
  // utf-16 is little-endian.
  if (label == "iso-8859-1" || label == "latin1" || label == "l1" || label == "us-ascii" ||
      label == "ascii" || label == "cp1252" || label == "windows-1252" || label == "iso8859-1" ||
      label == "iso_8859-1") {
    return "WINDOWS-1252";
  }
  if (label == "utf-16" || label == "utf-16le") return "UTF-16LE";
  if (label == "utf-16be") return "UTF-16BE";
  return label;
}

// Nothing when iconv does not know the charset.
std::optional<std::string> decode_iconv(std::string_view in, const std::string& name, Cap& cap) {
  iconv_t cd = iconv_open("UTF-8", name.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out;
  std::string chunk(64 * 1024, '\0');
  // iconv takes a non-const pointer by its signature but does not write to the input.
  char* src = const_cast<char*>(in.data());
  std::size_t src_left = in.size();
  // Each round fills at most one chunk and iconv moves `src` past what it consumed, so the next
  // round goes on from there. The limit is checked between chunks.
  while (src_left > 0 && !cap.full(out)) {
    char* dst = chunk.data();
    std::size_t dst_left = chunk.size();
    std::size_t r = iconv(cd, &src, &src_left, &dst, &dst_left);
    out.append(chunk.data(), chunk.size() - dst_left);
    // Without an error the input has been used up.
    if (r != static_cast<std::size_t>(-1)) break;
    // The chunk was full, which is no fault of the text: the converted part is saved and the rest
    // follows.
    if (errno == E2BIG) continue;
    append_replacement(out);
    if (errno == EILSEQ) {
      // Steps over one byte of the invalid sequence and tries again, so damage costs a replacement
      // character and not the rest of the text.
      ++src;
      --src_left;
    } else {
      break;  // EINVAL: a sequence cut off at the end
    }
  }
  iconv_close(cd);
  cap.full(out);
  return out;
}

std::string decode_capped(std::string_view body, std::string_view content_type, Cap& cap) {
  // A byte-order mark wins over the declared charset and is dropped.
  if (body.size() >= 3 && body.substr(0, 3) == "\xEF\xBB\xBF") {
    return decode_utf8(body.substr(3), cap);
  }
  if (body.size() >= 2 && body.substr(0, 2) == "\xFF\xFE") {
    // If iconv does not know the encoding, the code falls through to the declared charset and at
    // last to UTF-8, which needs no iconv.
    if (auto s = decode_iconv(body.substr(2), "UTF-16LE", cap)) return *s;
  }
  if (body.size() >= 2 && body.substr(0, 2) == "\xFE\xFF") {
    if (auto s = decode_iconv(body.substr(2), "UTF-16BE", cap)) return *s;
  }
  if (auto name = iconv_name(charset_of(content_type))) {
    if (auto s = decode_iconv(body, *name, cap)) return *s;
  }
  return decode_utf8(body, cap);
}

}  // namespace

std::string decode_text(std::string_view body, std::string_view content_type) {
  // No string can be longer than this maximum, so the limit is not reached and the whole text is
  // returned.
  Cap cap{std::numeric_limits<std::size_t>::max()};
  return decode_capped(body, content_type, cap);
}

std::optional<std::string> decode_text(std::string_view body, std::string_view content_type,
                                       std::size_t max_bytes) {
  Cap cap{max_bytes};
  std::string text = decode_capped(body, content_type, cap);
  // A text that passed the limit is thrown away whole rather than returned cut short.
  if (cap.over) return std::nullopt;
  return text;
}

// Gives the number with its usual phrase, "404 Not Found", and for a code outside the table "299
// <unknown status code>".
std::string status_text(long status) {
  std::string_view reason;
  switch (status) {
    // clang-format off
    case 100: reason = "Continue"; break;
    case 101: reason = "Switching Protocols"; break;
    case 102: reason = "Processing"; break;
    case 200: reason = "OK"; break;
    case 201: reason = "Created"; break;
    case 202: reason = "Accepted"; break;
    case 203: reason = "Non Authoritative Information"; break;
    case 204: reason = "No Content"; break;
    case 205: reason = "Reset Content"; break;
    case 206: reason = "Partial Content"; break;
    case 207: reason = "Multi-Status"; break;
    case 208: reason = "Already Reported"; break;
    case 226: reason = "IM Used"; break;
    case 300: reason = "Multiple Choices"; break;
    case 301: reason = "Moved Permanently"; break;
    case 302: reason = "Found"; break;
    case 303: reason = "See Other"; break;
    case 304: reason = "Not Modified"; break;
    case 305: reason = "Use Proxy"; break;
    case 307: reason = "Temporary Redirect"; break;
    case 308: reason = "Permanent Redirect"; break;
    case 400: reason = "Bad Request"; break;
    case 401: reason = "Unauthorized"; break;
    case 402: reason = "Payment Required"; break;
    case 403: reason = "Forbidden"; break;
    case 404: reason = "Not Found"; break;
    case 405: reason = "Method Not Allowed"; break;
    case 406: reason = "Not Acceptable"; break;
    case 407: reason = "Proxy Authentication Required"; break;
    case 408: reason = "Request Timeout"; break;
    case 409: reason = "Conflict"; break;
    case 410: reason = "Gone"; break;
    case 411: reason = "Length Required"; break;
    case 412: reason = "Precondition Failed"; break;
    case 413: reason = "Payload Too Large"; break;
    case 414: reason = "URI Too Long"; break;
    case 415: reason = "Unsupported Media Type"; break;
    case 416: reason = "Range Not Satisfiable"; break;
    case 417: reason = "Expectation Failed"; break;
    case 418: reason = "I'm a teapot"; break;
    case 421: reason = "Misdirected Request"; break;
    case 422: reason = "Unprocessable Entity"; break;
    case 423: reason = "Locked"; break;
    case 424: reason = "Failed Dependency"; break;
    case 426: reason = "Upgrade Required"; break;
    case 428: reason = "Precondition Required"; break;
    case 429: reason = "Too Many Requests"; break;
    case 431: reason = "Request Header Fields Too Large"; break;
    case 451: reason = "Unavailable For Legal Reasons"; break;
    case 500: reason = "Internal Server Error"; break;
    case 501: reason = "Not Implemented"; break;
    case 502: reason = "Bad Gateway"; break;
    case 503: reason = "Service Unavailable"; break;
    case 504: reason = "Gateway Timeout"; break;
    case 505: reason = "HTTP Version Not Supported"; break;
    case 506: reason = "Variant Also Negotiates"; break;
    case 507: reason = "Insufficient Storage"; break;
    case 508: reason = "Loop Detected"; break;
    case 510: reason = "Not Extended"; break;
    case 511: reason = "Network Authentication Required"; break;
    // clang-format on
    default:
      return fmt::format("{} <unknown status code>", status);
  }
  return fmt::format("{} {}", status, reason);
}

}  // namespace brevanto::http
