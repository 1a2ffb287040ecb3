// Our HTTPS client over libcurl. Every exchange is https only, redirects
// included (we follow them ourselves, at most 10 in a row, so that each hop
// gets the headers that may go to its host); certificates are checked
// against the system's trust store plus the deployment's extra authority.
//
// A `Client` is built per operation and dropped when it ends. Clients built
// with equal options (one client profile) share one connection pool that
// outlives them, so the next operation reuses the open connections and TLS
// sessions; requests from several threads at once are fine. Many
// requests of one operation run together on one libcurl multi handle
// (`fetch_all`), not a thread each.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/result.hpp"

namespace brevanto::http {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

struct Header {
  std::string name;
  std::string value;
};
using Headers = std::vector<Header>;

// The access header of the operator's API and session service.
inline constexpr std::string_view kAccessHeader = "x-launcher-auth";

// Bodies read into memory stop here: far above any document the operator
// publishes, and a mirror that streams without end fails instead of filling
// the memory. Streamed bodies (`Request::sink`) have no such cap.
inline constexpr std::size_t kMaxBodyBytes = std::size_t{64} << 20;

// Redirects followed in a row before the exchange fails.
inline constexpr int kMaxRedirects = 10;

struct ClientOptions {
  std::string user_agent;                       // empty: no User-Agent header
  std::optional<milliseconds> connect_timeout;  // establishing one connection, TLS included
  std::optional<milliseconds> total_timeout;    // one request, until its whole body is read
  std::chrono::seconds idle_timeout{90};        // a pooled connection idle longer is closed
  std::optional<long> max_idle_connections;     // nothing: libcurl's own cache size
  std::chrono::seconds keepalive_idle{15};      // TCP keep-alive: idle time before the first probe
  std::chrono::seconds keepalive_interval{15};  // TCP keep-alive: time between probes
  Headers default_headers;                      // sent with every request
  // A transfer slower than `low_speed_bytes` a second for `low_speed_time`
  // fails (a server that stalls mid-body); 0 bytes: no such limit.
  long low_speed_bytes = 0;
  std::chrono::seconds low_speed_time{0};
  // Sends `kAccessHeader` with the deployment's token, but only to the
  // operator's API and session hosts, over https, on every hop.
  bool access_header = false;
  // Refuses servers that offer nothing newer than TLS 1.1.
  bool tls12_minimum = false;
  // The client's connections are its own, made anew for each client built,
  // instead of its profile's shared pool: for a reachability probe, which
  // asks whether a connection can be made now.
  bool own_pool = false;
};

enum class Method { Get, Head, Post, Put, Patch, Delete };

struct Range {
  std::uint64_t first = 0;
  std::optional<std::uint64_t> last;  // inclusive; nothing: to the end
};

// Receives a streamed body chunk by chunk; false stops the transfer.
using Sink = std::function<bool(std::string_view chunk)>;

struct Request {
  Method method = Method::Get;
  std::string url;
  Headers headers;   // besides the client's own; a header named here replaces the default
  std::string body;  // sent with Post, Put, Patch and Delete
  std::optional<milliseconds> timeout;        // replaces the client's total time-out
  std::optional<Clock::time_point> deadline;  // the caller's own bound on the whole exchange
  std::optional<Range> range;
  // Set: a success (2xx) body goes here as it arrives and is not kept;
  // the body of any other status is read into `Response::body` as usual.
  Sink sink;
  // Called once the final response's head has arrived, before its body;
  // false stops the transfer (for example a 200 where a Range wanted 206).
  std::function<bool(long status, const Headers& headers)> on_head;
  std::size_t max_body = kMaxBodyBytes;
  // False: a redirect to another host ends the exchange with an error
  // instead of being followed (signed requests, whose headers would go
  // along).
  bool cross_host_redirects = true;
};

struct Response {
  long status = 0;
  Headers headers;                       // of the final response, in the order received
  std::string body;                      // raw bytes; empty when streamed
  std::string url;                       // the address that answered, after redirects
  std::size_t max_body = kMaxBodyBytes;  // the request's cap, for the decoded text too

  bool success() const { return status >= 200 && status <= 299; }
  // The first header of that name (case-insensitive).
  std::optional<std::string_view> header(std::string_view name) const;
  // The body decoded as text (see `decode_text`). Fails when the text would
  // pass `max_body`: a body in a one-byte charset or with malformed bytes
  // grows up to three times as UTF-8.
  brevanto::Result<std::string> text() const;
};

enum class ErrorKind {
  Timeout,   // the client's connect or total time-out passed
  Deadline,  // the caller's deadline passed
  Connect,   // no connection: name lookup, refused, TLS handshake or certificate
  Other,     // refused redirect, body cap, broken transfer, stopped sink ...
};

struct Error {
  ErrorKind kind = ErrorKind::Other;
  std::string text;
  long status = 0;  // the response's status when the failure came after its head

  bool is_timeout() const { return kind == ErrorKind::Timeout || kind == ErrorKind::Deadline; }
  bool is_connect() const { return kind == ErrorKind::Connect; }
};

// A response or the reason there is none.
class [[nodiscard]] Outcome {
 public:
  Outcome(Response r) : v_(std::move(r)) {}
  Outcome(Error e) : v_(std::move(e)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  Response& value() & { return std::get<0>(v_); }
  const Response& value() const& { return std::get<0>(v_); }
  Response&& value() && { return std::get<0>(std::move(v_)); }
  Response* operator->() { return &value(); }
  const Response* operator->() const { return &value(); }
  const Error& error() const { return std::get<1>(v_); }

 private:
  std::variant<Response, Error> v_;
};

class Client {
 public:
  // Fails only when libcurl cannot be set up.
  static brevanto::Result<Client> build(ClientOptions options);

  // One exchange; blocks the calling thread until it ends.
  Outcome send(Request request) const;
  Outcome get(std::string url) const;

  // Every request at once on one multi handle; the outcomes in the order of
  // the requests, when the last of them has ended.
  std::vector<Outcome> fetch_all(std::vector<Request> requests) const;

  const ClientOptions& options() const;

 private:
  friend class Batch;
  struct Pool;
  static std::shared_ptr<Pool> profile_pool(ClientOptions options);
  explicit Client(std::shared_ptr<Pool> pool) : pool_(std::move(pool)) {}
  std::shared_ptr<Pool> pool_;
};

// Requests of one operation that run together on one multi handle of a
// client, added at any time and collected one by one as they end: the form
// for a queue of downloads that keeps N transfers going. Driven by the
// thread that calls `wait`, which is also where sinks and head callbacks
// run. Not for use from two threads at once, except `wakeup`.
class Batch {
 public:
  explicit Batch(const Client& client);
  ~Batch();  // transfers still running are dropped
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;

  // Starts `request`; its outcome comes back from `wait` under `id`.
  void add(std::uint64_t id, Request request);
  // Drives the transfers until one or more have ended or `max_wait` has
  // passed (or `wakeup` was called); gives those that ended. With no
  // transfer running it only waits.
  std::vector<std::pair<std::uint64_t, Outcome>> wait(milliseconds max_wait);
  // Ends a `wait` in progress at once; safe from any thread.
  void wakeup();
  // Transfers added and not yet handed back by `wait`.
  std::size_t running() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Decodes a body by the charset that a Content-Type value names (UTF-8 when
// it names none or one we do not know). A byte-order mark picks the encoding
// itself and is dropped; malformed sequences become U+FFFD.
std::string decode_text(std::string_view body, std::string_view content_type);
// The same, or nothing once the text would pass `max_bytes`; the text is
// never built further than that.
std::optional<std::string> decode_text(std::string_view body, std::string_view content_type,
                                       std::size_t max_bytes);

// "404 Not Found": the status and its standard reason phrase.
std::string status_text(long status);

}  // namespace brevanto::http
