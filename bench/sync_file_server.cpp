// The bench's download host: an HTTPS server on an ephemeral loopback port
// that serves the files below a folder, streamed from disk, with the test
// build's server certificate. Prints its port on the first line of its
// output and serves until its input closes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include <httplib.h>
#include <openssl/pem.h>

#include "support/test_pki.hpp"

// Main loads the key pair, binds the port and then blocks in the accept loop, while pool threads
// answer requests and a separate thread watches standard input to end that loop.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: sync_file_server <root>\n");
    return 2;
  }
  const std::string root = argv[1];
  const auto& pki = brevanto::test::test_pki();
  BIO* cb =
      BIO_new_mem_buf(pki.server_cert_pem.data(), static_cast<int>(pki.server_cert_pem.size()));
  BIO* kb = BIO_new_mem_buf(pki.server_key_pem.data(), static_cast<int>(pki.server_key_pem.size()));
  X509* cert = PEM_read_bio_X509(cb, nullptr, nullptr, nullptr);
  EVP_PKEY* key = PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr);
  BIO_free(cb);
  BIO_free(kb);
  httplib::SSLServer server(cert, key);
  // The server's TLS context holds its own references, so both objects can be released here.
  X509_free(cert);
  EVP_PKEY_free(key);
  server.new_task_queue = [] { return new httplib::ThreadPool(32); };
  server.Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    const std::string path = root + req.path;
    if (req.path.find("..") != std::string::npos) {
      res.status = 404;
      return;
    }
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    // Opening a folder read-only succeeds, so the regular-file test is what turns it into a 404.
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      if (fd >= 0) ::close(fd);
      res.status = 404;
      return;
    }
    // The provider below copies this pointer, so the descriptor stays open until the response
    // drops its last copy.
    auto file = std::shared_ptr<int>(new int(fd), [](int* p) {
      ::close(*p);
      delete p;
    });
    res.set_content_provider(
        static_cast<std::size_t>(st.st_size), "application/octet-stream",
        [file](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          // One buffer per thread; a 600 KB file goes out as 256, 256 and 88 KB, each call reading
          // at the offset it is given.
          static thread_local std::string buf(256 * 1024, '\0');
          std::size_t n = std::min(length, buf.size());
          ssize_t got = ::pread(*file, buf.data(), n, static_cast<off_t>(offset));
          // A file that shrank after fstat reads 0 bytes here, and false aborts the transfer.
          if (got <= 0) return false;
          return sink.write(buf.data(), static_cast<std::size_t>(got));
        });
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) return 1;
  // The flush in endl lets a parent reading through a pipe see the port at once.
  std::cout << port << std::endl;
  std::thread stopper([&] {
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    server.stop();
  });
  server.listen_after_bind();
  stopper.join();
  return 0;
}
