/*
 * Decides by a non-blocking file lock whether this process is the first instance, and uses a Unix
 * socket beside the lock to bring that first one forward. The process that gets the lock binds the
 * socket and watches it from the GLib main context; one that finds the lock taken connects, waits
 * for a short answer and returns false. The lock must come before the socket, since its holder
 * deletes and recreates the socket file. Trouble with the folder or the lock file lets the start
 * go ahead with a warning.
 */
#include "shell/single_instance.hpp"

#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

#include "core/log.hpp"
#include "core/rundir.hpp"

namespace brevanto::shell::single_instance {
namespace {

constexpr std::string_view kTarget = "Brevanto::shell::single_instance";

struct Listener {
  int fd = -1;
  std::function<void()> on_activate;
};

Result<sockaddr_un> socket_address(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& s = path.native();
  // The terminating zero must fit too: with the 108 bytes Linux gives sun_path, a path of 107
  // bytes passes and one of 108 is refused.
  if (s.size() >= sizeof addr.sun_path) return fail("путь сокета слишком длинный: " + s);
  std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
  return addr;
}

// A later start connected: it only ever asks the window to come forward.
gboolean on_connection(gint fd, GIOCondition, gpointer data) {
  auto* l = static_cast<Listener*>(data);
  int conn = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  // A failed accept keeps the watch installed; removing the source here would leave later starts
  // unanswered.
  if (conn < 0) return G_SOURCE_CONTINUE;
  ucred cred{};
  socklen_t len = sizeof cred;
  // The kernel reports the peer's uid, so a process of another user is closed without an answer
  // and cannot raise the window.
  bool ours =
      ::getsockopt(conn, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
  // Sent before the callback runs, so a slow one does not use up the other start's waiting time.
  // MSG_NOSIGNAL keeps a peer that has hung up from raising SIGPIPE here.
  if (ours) (void)!::send(conn, "ok\n", 3, MSG_NOSIGNAL);
  ::close(conn);
  if (ours && l->on_activate) l->on_activate();
  return G_SOURCE_CONTINUE;
}

Status listen_on(const std::filesystem::path& path, std::function<void()> on_activate) {
  auto addr = socket_address(path);
  if (!addr) return fail(addr.error());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return fail(std::strerror(errno));
  // We hold the lock, so a socket file left here belongs to a dead instance.
  ::unlink(path.c_str());
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0 ||
      ::listen(fd, 8) != 0) {
    std::string err = std::strerror(errno);
    ::close(fd);
    return fail(path.string() + ": " + err);
  }
  // Lives as long as the process, like the lock.
  auto* l = new Listener{fd, std::move(on_activate)};
  g_unix_fd_add(fd, G_IO_IN, on_connection, l);
  return {};
}

// Asks the running instance to show itself; it may still be setting up its
// socket, so a refused connection is tried again until the time-out.
Status ask_primary(const std::filesystem::path& path) {
  auto addr = socket_address(path);
  if (!addr) return fail(addr.error());
  // One deadline covers the retries and the answer: a connection made after 1500 ms leaves about
  // 500 ms to wait for the reply.
  auto deadline = std::chrono::steady_clock::now() + kReachTimeout;
  std::string last = "нет ответа";
  while (std::chrono::steady_clock::now() < deadline) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(std::strerror(errno));
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) == 0) {
      pollfd p{fd, POLLIN, 0};
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      char buf[4] = {};
      // At least 1 ms, because poll takes a negative time-out as waiting forever. A peer that
      // closes without writing makes recv give 0, which counts as no answer.
      bool answered = ::poll(&p, 1, static_cast<int>(std::max<long long>(left.count(), 1))) == 1 &&
                      ::recv(fd, buf, sizeof buf, 0) > 0;
      ::close(fd);
      if (answered) return {};
      return fail("запущенный экземпляр не ответил");
    }
    last = std::strerror(errno);
    ::close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return fail(last);
}

}  // namespace

bool try_become_primary(std::function<void()> on_activate) {
  auto dir = rundir::private_dir();
  if (!dir) {
    log::warn(kTarget, "[Instance] Единственный экземпляр не обеспечен: {}", dir.error());
    return true;
  }
  auto lock_path = *dir / "brevanto.lock";
  auto sock_path = *dir / "brevanto.sock";
  int lock = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock < 0) {
    log::warn(kTarget, "[Instance] Единственный экземпляр не обеспечен: {}: {}", lock_path.string(),
              std::strerror(errno));
    return true;
  }
  // The lock goes with the process, however it ends; the descriptor is
  // never closed and not inherited by the game.
  if (::flock(lock, LOCK_EX | LOCK_NB) == 0) {
    if (auto ok = listen_on(sock_path, std::move(on_activate)); !ok) {
      log::warn(kTarget, "[Instance] Второй запуск не сможет показать окно: {}", ok.error());
    }
    return true;
  }
  // Only EWOULDBLOCK means that another process holds the lock. Any other error says nothing about
  // a second instance, so this one starts without lock or socket.
  if (errno != EWOULDBLOCK) {
    log::warn(kTarget, "[Instance] Единственный экземпляр не обеспечен: {}: {}", lock_path.string(),
              std::strerror(errno));
    ::close(lock);
    return true;
  }
  ::close(lock);
  if (auto ok = ask_primary(sock_path); !ok) {
    log::warn(kTarget, "[Instance] Лаунчер уже запущен, но не отозвался: {}", ok.error());
  } else {
    log::info(kTarget, "[Instance] Лаунчер уже запущен: его окно показано");
  }
  return false;
}

}  // namespace brevanto::shell::single_instance
