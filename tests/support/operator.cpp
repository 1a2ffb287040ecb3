/*
 * Runs an HTTPS and an HTTP server on free local ports and answers for whatever host names the
 * tests route. Each request is logged, looked up by host and path, and answered as its Reply says:
 * whole, late, stalled, cut off, without end or not at all. Two environment variables hold the
 * servers' addresses while the operator lives. Routes, log and stop flag share one mutex; shutting
 * down sets the flag and wakes the waiting handlers before the servers stop and their threads are
 * joined.
 */
#include "support/operator.hpp"

#include <httplib.h>
#include <openssl/pem.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include <sys/socket.h>

#include "support/test_pki.hpp"

namespace brevanto::test {
namespace {

// Changes ASCII letters only, whatever the locale.
std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool iequals(std::string_view a, std::string_view b) {
  return lower(a) == lower(b);
}

// Drops the port and the case: "Host:8443" gives "host". A bracketed IPv6 host would be cut at its
// first inner colon, so it is kept up to the closing bracket.
std::string host_of(std::string_view host_header) {
  if (!host_header.empty() && host_header.front() == '[') {
    auto close = host_header.find(']');
    return lower(host_header.substr(0, close == std::string_view::npos ? close : close + 1));
  }
  return lower(host_header.substr(0, host_header.find(':')));
}

// Host names ignore case but paths do not, so only the host is lowered.
std::string key_of(std::string_view host, std::string_view path) {
  return lower(host) + std::string(path);
}

}  // namespace

Reply Reply::text(std::string body, int status) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

Reply Reply::redirect(std::string location, int status) {
  Reply r;
  r.status = status;
  r.location = std::move(location);
  return r;
}

// Counts repeats too, so a test can tell a header sent twice from one sent once.
std::size_t Seen::count(std::string_view name) const {
  return static_cast<std::size_t>(std::count_if(
      headers.begin(), headers.end(), [&](const auto& h) { return iequals(h.first, name); }));
}

// Gives the first match when a header is repeated.
std::optional<std::string> Seen::header(std::string_view name) const {
  for (const auto& h : headers) {
    if (iequals(h.first, name)) return h.second;
  }
  return std::nullopt;
}

struct Operator::Impl {
  std::unique_ptr<httplib::SSLServer> https;
  std::unique_ptr<httplib::Server> http;
  std::thread https_thread, http_thread;
  int https_port = 0, http_port = 0;
  int https_fd = -1, http_fd = -1;

  mutable std::mutex mu;
  std::condition_variable stop_cv;
  bool stopping = false;
  std::map<std::string, std::function<Reply(const Seen&)>> routes;
  std::vector<Seen> log;

  // Waits `d` or until the operator stops; false when it stops.
  bool wait(std::chrono::milliseconds d) {
    std::unique_lock lock(mu);
    return !stop_cv.wait_for(lock, d, [&] { return stopping; });
  }

  void handle(bool tls, const httplib::Request& req, httplib::Response& res) {
    Seen seen;
    seen.tls = tls;
    seen.remote_port = req.remote_port;
    seen.method = req.method;
    seen.host = host_of(req.get_header_value("Host"));
    seen.path = req.path;
    // Stored without the question mark; the query plays no part in finding the route.
    if (auto q = req.target.find('?'); q != std::string::npos)
      seen.query = req.target.substr(q + 1);
    for (const auto& [k, v] : req.headers) seen.headers.emplace_back(k, v);
    seen.body = req.body;

    // The handler is copied under the mutex but run after it is released, so it may take its time
    // or call route() and requests() without a deadlock.
    std::function<Reply(const Seen&)> handler;
    {
      std::lock_guard lock(mu);
      // Logged before any reply, so requests that are never answered are counted too.
      log.push_back(seen);
      if (auto it = routes.find(key_of(seen.host, seen.path)); it != routes.end()) {
        handler = it->second;
      }
    }
    Reply reply = handler ? handler(seen) : Reply::text("not found", 404);

    // Holds the request until the operator stops; the 503 only lets the handler return then.
    if (reply.never_answer) {
      std::unique_lock lock(mu);
      stop_cv.wait(lock, [&] { return stopping; });
      res.status = 503;
      return;
    }
    if (reply.delay.count() > 0 && !wait(reply.delay)) {
      res.status = 503;
      return;
    }
    // Left unset, the server picks 200 or 206 by the Range header itself.
    if (reply.status != 200 || !reply.location.empty() || reply.ignore_range) {
      res.status = reply.status;
      // The server would cut any body by the Range header, error pages too.
      const_cast<httplib::Request&>(req).ranges.clear();
    }
    for (const auto& [k, v] : reply.headers) res.set_header(k, v);
    if (!reply.location.empty()) res.set_header("Location", reply.location);

    // The body forms are tried in this order, so endless wins over a stall, and a stall over a
    // drop.
    if (reply.endless) {
      res.set_chunked_content_provider(reply.content_type,
                                       [this](std::size_t, httplib::DataSink& sink) {
                                         static const std::string chunk(64 * 1024, 'x');
                                         {
                                           // Locked only for the check, so a slow client does not
                                           // hold up the other requests during the write.
                                           std::lock_guard lock(mu);
                                           if (stopping) return false;
                                         }
                                         return sink.write(chunk.data(), chunk.size());
                                       });
      return;
    }
    // A limit at or past the end of the body has no effect, and the body is sent whole.
    if (reply.stall_after && *reply.stall_after < reply.body.size()) {
      // The provider runs after this function has returned and `reply` is gone, so it shares
      // ownership of the body.
      auto body = std::make_shared<std::string>(std::move(reply.body));
      const std::size_t cut = *reply.stall_after;
      // The full size is announced but only `cut` bytes are sent. With a body of 10 and a cut of
      // 4, the first call sends 4 bytes and the next, at offset 4, waits until the operator stops.
      res.set_content_provider(
          body->size(), reply.content_type,
          [this, body, cut](std::size_t off, std::size_t len, httplib::DataSink& sink) {
            if (off >= cut) {
              std::unique_lock lock(mu);
              stop_cv.wait(lock, [&] { return stopping; });
              return false;
            }
            sink.write(body->data() + off, std::min(len, cut - off));
            return true;
          });
      return;
    }
    if (reply.drop_after && *reply.drop_after < reply.body.size()) {
      auto body = std::make_shared<std::string>(std::move(reply.body));
      const std::size_t cut = *reply.drop_after;
      // The same split as for a stall, but the call at the cut ends the transfer at once.
      res.set_content_provider(
          body->size(), reply.content_type,
          [body, cut](std::size_t off, std::size_t len, httplib::DataSink& sink) {
            if (off >= cut) return false;  // closes the connection mid-body
            sink.write(body->data() + off, std::min(len, cut - off));
            return true;
          });
      return;
    }
    res.set_content(reply.body, reply.content_type);
  }

  std::chrono::seconds keep_alive{1};
  std::size_t keep_alive_requests = 5;

  template <class S>
  void install(S& server, bool tls, int& listen_fd) {
    // A waiting reply keeps its thread busy, so the pool is wide enough for many of them beside
    // normal requests. The server deletes the pool.
    server.new_task_queue = [] { return new httplib::ThreadPool(64); };
    // This replaces the library's own callback, so the default options are applied by hand. The
    // descriptor is kept for the second listen call in the constructor.
    server.set_socket_options([&listen_fd](socket_t sock) {
      httplib::default_socket_options(sock);
      listen_fd = sock;
    });
    server.set_keep_alive_timeout(keep_alive.count());
    server.set_keep_alive_max_count(keep_alive_requests);
    auto h = [this, tls](const httplib::Request& req, httplib::Response& res) {
      handle(tls, req, res);
    };
    // Every path goes to handle(), which does the routing itself; the library passes HEAD requests
    // to the Get handler as well.
    server.Get(".*", h);
    server.Post(".*", h);
    server.Put(".*", h);
    server.Patch(".*", h);
    server.Delete(".*", h);
    server.Options(".*", h);
  }
};

Operator::Operator() : Operator(std::chrono::seconds(1), 5) {}

Operator::Operator(std::chrono::seconds keep_alive, std::size_t requests_per_connection)
    : impl_(std::make_unique<Impl>()) {
  // Must be set before install(), which hands the values to the servers.
  impl_->keep_alive = keep_alive;
  impl_->keep_alive_requests = requests_per_connection;
  const TestPki& pki = test_pki();
  BIO* cb =
      BIO_new_mem_buf(pki.server_cert_pem.data(), static_cast<int>(pki.server_cert_pem.size()));
  BIO* kb = BIO_new_mem_buf(pki.server_key_pem.data(), static_cast<int>(pki.server_key_pem.size()));
  X509* cert = PEM_read_bio_X509(cb, nullptr, nullptr, nullptr);
  EVP_PKEY* key = PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr);
  BIO_free(cb);
  BIO_free(kb);
  if (!cert || !key) std::abort();
  impl_->https = std::make_unique<httplib::SSLServer>(cert, key);
  // The server's TLS context holds its own references to the certificate and key, so ours can go.
  X509_free(cert);
  EVP_PKEY_free(key);
  if (!impl_->https->is_valid()) std::abort();
  impl_->http = std::make_unique<httplib::Server>();
  impl_->install(*impl_->https, true, impl_->https_fd);
  impl_->install(*impl_->http, false, impl_->http_fd);

  // Binding runs the socket callback that fills in the descriptors, so it must come before the
  // listen calls below.
  impl_->https_port = impl_->https->bind_to_any_port("127.0.0.1");
  impl_->http_port = impl_->http->bind_to_any_port("127.0.0.1");
  if (impl_->https_port <= 0 || impl_->http_port <= 0) std::abort();
  // The server listens with a backlog of 5: a burst of parallel connects
  // (one per mirror) would lose SYNs and wait a second for the retry.
  // Listening again on Linux only raises the backlog.
  ::listen(impl_->https_fd, 512);
  ::listen(impl_->http_fd, 512);
  // Both sockets listen already; connections wait in the backlog until the
  // accept loops run.
  impl_->https_thread = std::thread([this] { impl_->https->listen_after_bind(); });
  impl_->http_thread = std::thread([this] { impl_->http->listen_after_bind(); });
  // stop() does nothing to a server that is not running yet.
  while (!impl_->https->is_running() || !impl_->http->is_running()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  ::setenv("BREVANTO_TEST_CONNECT_TO", ("127.0.0.1:" + std::to_string(impl_->https_port)).c_str(),
           1);
  ::setenv("BREVANTO_TEST_CONNECT_TO_HTTP",
           ("127.0.0.1:" + std::to_string(impl_->http_port)).c_str(), 1);
}

Operator::~Operator() {
  ::unsetenv("BREVANTO_TEST_CONNECT_TO");
  ::unsetenv("BREVANTO_TEST_CONNECT_TO_HTTP");
  {
    std::lock_guard lock(impl_->mu);
    // Set under the mutex, so a handler that has just checked the flag and is about to wait cannot
    // miss the wake-up.
    impl_->stopping = true;
  }
  // Waiting handlers must be released, because a server's thread ends only after its pool has
  // finished, and the joins below would hang.
  impl_->stop_cv.notify_all();
  impl_->https->stop();
  impl_->http->stop();
  impl_->https_thread.join();
  impl_->http_thread.join();
}

void Operator::route(std::string_view host, std::string_view path, Reply reply) {
  // Each request gets a fresh copy of the reply, so handle() can move the body out and the route
  // still answers the next time.
  route(host, path, [reply = std::move(reply)](const Seen&) { return reply; });
}

void Operator::route(std::string_view host, std::string_view path,
                     std::function<Reply(const Seen&)> handler) {
  std::lock_guard lock(impl_->mu);
  // Replaces an earlier route for the same host and path; a request already being handled keeps
  // its copy of the old one.
  impl_->routes[key_of(host, path)] = std::move(handler);
}

// Carries no port; the real one is in the environment variables set by the constructor.
std::string Operator::url(std::string_view host, std::string_view path) {
  return "https://" + std::string(host) + std::string(path);
}

std::string Operator::http_url(std::string_view host, std::string_view path) {
  return "http://" + std::string(host) + std::string(path);
}

std::vector<Seen> Operator::requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->log;
}

// The host may be given in any case, since logged hosts are lower case; the path must match
// exactly, without a query.
std::vector<Seen> Operator::requests(std::string_view host, std::string_view path) const {
  std::lock_guard lock(impl_->mu);
  std::vector<Seen> out;
  const std::string h = lower(host);
  for (const auto& s : impl_->log) {
    if (s.host == h && s.path == path) out.push_back(s);
  }
  return out;
}

std::size_t Operator::count(std::string_view host, std::string_view path) const {
  return requests(host, path).size();
}

std::uint16_t Operator::port() const {
  return static_cast<std::uint16_t>(impl_->https_port);
}
std::uint16_t Operator::http_port() const {
  return static_cast<std::uint16_t>(impl_->http_port);
}

}  // namespace brevanto::test
