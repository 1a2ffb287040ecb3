#include "support/desktop/session.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace brevanto::test::desktop {
namespace {

// A bus call's bound. The other end answers; under the sanitizers on a busy
// machine its main loop can take seconds to get to it.
constexpr int kCallTimeoutMs = 30000;

using namespace std::chrono_literals;

// Starts `argv` with `env` added to ours; `fd_map` pairs (our fd, child fd).
pid_t spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
            const std::vector<std::pair<int, int>>& fd_map) {
  std::vector<std::string> env_strings;
  for (char** e = environ; *e; ++e) {
    std::string_view kv(*e);
    auto name = std::string(kv.substr(0, kv.find('=')));
    // An inherited variable that `env` also names is dropped, so the child sees one value for it.
    if (!env.count(name)) env_strings.emplace_back(kv);
  }
  for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The copy made in the child has no close-on-exec flag, so a descriptor opened with O_CLOEXEC
  // reaches the program only under its mapped number.
  for (auto [from, to] : fd_map) posix_spawn_file_actions_adddup2(&fa, from, to);
  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
  return pid;
}

// Reads one line from `fd` within `timeout`.
std::string read_line(int fd, std::chrono::milliseconds timeout) {
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (line.empty() || line.back() != '\n') {
    // Worked out again for each byte, so a slow writer cannot stretch the total wait beyond the
    // timeout.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left <= 0ms || ::poll(&p, 1, static_cast<int>(left.count())) != 1) break;
    char c;
    // One byte at a time, so nothing after the newline is taken from the descriptor. End of file
    // stops the loop too, and the text so far is returned.
    if (::read(fd, &c, 1) != 1) break;
    line += c;
  }
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return line;
}

// Runs a helper whose first line on fd 3 says where it can be reached.
// Its output goes nowhere: services that a bus starts on demand (the
// accessibility registry) inherit it and can outlive the test, and a test
// runner waits for the last holder of the test's output to let go.
pid_t start_reporting(const std::vector<std::string>& argv, std::string& first_line,
                      const std::map<std::string, std::string>& env = {}) {
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  int devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  // Our write end is closed right after this, so a helper that dies early gives end of file at
  // once instead of a 10 s wait.
  pid_t pid = spawn(argv, env, {{p[1], 3}, {devnull, 0}, {devnull, 1}, {devnull, 2}});
  ::close(devnull);
  ::close(p[1]);
  first_line = read_line(p[0], 10s);
  ::close(p[0]);
  // The helper is killed and reaped here because the caller has no pid yet: when a constructor
  // throws, its own destructor does not run.
  if (first_line.empty()) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    throw std::runtime_error(argv[0] + " did not come up");
  }
  return pid;
}

void stop(pid_t pid) {
  // For kill, 0 would mean our own process group and -1 every process we may signal.
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  // Up to 200 looks 10 ms apart give the process about 2 s to end by itself before SIGKILL.
  for (int i = 0; i < 200; ++i) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(10ms);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

// GDBus checks incoming calls against this description and sends them to the two handlers below,
// so a member must be listed here to be reachable.
constexpr const char* kWatcherXml =
    "<node><interface name='org.kde.StatusNotifierWatcher'>"
    "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
    "<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
    "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
    "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
    "<property name='ProtocolVersion' type='i' access='read'/>"
    "<signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>"
    "<signal name='StatusNotifierItemUnregistered'><arg type='s'/></signal>"
    "<signal name='StatusNotifierHostRegistered'/>"
    "</interface></node>";

// Runs on the watcher's own thread, since the object is registered while context_ is the thread
// default.
void watcher_method(GDBusConnection* conn, const gchar* sender, const gchar*, const gchar*,
                    const gchar* method, GVariant* params, GDBusMethodInvocation* inv,
                    gpointer self) {
  if (std::strcmp(method, "RegisterStatusNotifierItem") == 0) {
    const gchar* service = nullptr;
    g_variant_get(params, "(&s)", &service);
    // Items name either their object path (then the sender is the bus
    // name) or a bus name (then the path is the standard one).
    std::string bus = sender, path = "/StatusNotifierItem";
    if (service && service[0] == '/') {
      path = service;
    } else if (service) {
      bus = service;
    }
    // The answer is sent before the item is recorded, so a test woken by wait_for_item does not
    // call an item whose registration is still unanswered.
    g_dbus_method_invocation_return_value(inv, nullptr);
    g_dbus_connection_emit_signal(conn, nullptr, "/StatusNotifierWatcher",
                                  "org.kde.StatusNotifierWatcher", "StatusNotifierItemRegistered",
                                  g_variant_new("(s)", (bus + path).c_str()), nullptr);
    static_cast<FakeStatusNotifierWatcher*>(self)->registered(bus, path);
    return;
  }
  // Registering a host has no effect beyond this empty answer.
  g_dbus_method_invocation_return_value(inv, nullptr);
}

GVariant* watcher_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                           const gchar* name, GError**, gpointer) {
  // Says that a tray is present, for items that ask before they show themselves.
  if (std::strcmp(name, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
  if (std::strcmp(name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  // The one remaining property, the list of registered items, reads as empty even after an item
  // has registered.
  return g_variant_new_strv(nullptr, 0);
}

}  // namespace

XServer::XServer() {
  std::string number;
  // With -displayfd the server picks a free display number itself and writes it to descriptor 3
  // once it is ready, so parallel tests do not compete for a number.
  pid_ = start_reporting({"Xvfb", "-displayfd", "3", "-screen", "0", "640x480x24", "-nolisten",
                          "tcp", "-ac", "-noreset"},
                         number);
  // A reported "7" becomes the display name ":7".
  display_ = ":" + number;
}

XServer::~XServer() {
  stop(pid_);
}

PrivateBus::PrivateBus() {
  // Services the bus starts on demand (the accessibility bus of every GTK
  // program) put their sockets in the run-time folder: one of its own, so
  // parallel tests never reach each other's.
  std::filesystem::permissions(runtime_.path(), std::filesystem::perms::owner_all);
  // The bus stays in the foreground (--nofork), so pid_ is the daemon itself and stop() reaches
  // it.
  pid_ =
      start_reporting({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=3"},
                      address_, {{"XDG_RUNTIME_DIR", runtime_.path().string()}});
}

PrivateBus::~PrivateBus() {
  stop(pid_);
}

FakeStatusNotifierWatcher::FakeStatusNotifierWatcher(const std::string& bus_address) {
  context_ = g_main_context_new();
  loop_ = g_main_loop_new(context_, FALSE);
  // The object registered below is tied to the context that is the thread default at that moment.
  // It must be context_, the one thread_ runs, or its calls would wait for a loop that nobody
  // runs.
  g_main_context_push_thread_default(context_);
  GError* err = nullptr;
  // The message-bus flag makes GDBus say hello to the bus and get a unique name, which calls to
  // other bus members need.
  conn_ = g_dbus_connection_new_for_address_sync(
      bus_address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &err);
  if (!conn_) {
    std::string msg = err ? err->message : "?";
    g_clear_error(&err);
    // Also undone before throwing, so that the test's thread does not keep this context as its
    // default.
    g_main_context_pop_thread_default(context_);
    throw std::runtime_error("watcher cannot connect: " + msg);
  }
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
  static const GDBusInterfaceVTable vtable = {watcher_method, watcher_property, nullptr, {}};
  // Registered before the name is requested, so whoever sees the name appear already finds the
  // object behind it.
  g_dbus_connection_register_object(conn_, "/StatusNotifierWatcher", node->interfaces[0], &vtable,
                                    this, nullptr, nullptr);
  g_dbus_node_info_unref(node);
  GVariant* reply = g_dbus_connection_call_sync(
      conn_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u /*DO_NOT_QUEUE*/),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &err);
  g_main_context_pop_thread_default(context_);
  if (!reply) {
    std::string msg = err ? err->message : "?";
    g_clear_error(&err);
    throw std::runtime_error("watcher cannot own its name: " + msg);
  }
  g_variant_unref(reply);
  // Calls that arrive before this thread starts wait in context_ and are handled once the loop
  // runs.
  thread_ = std::thread([this] {
    g_main_context_push_thread_default(context_);
    g_main_loop_run(loop_);
    g_main_context_pop_thread_default(context_);
  });
}

FakeStatusNotifierWatcher::~FakeStatusNotifierWatcher() {
  // The loop ends and its thread is joined before the connection closes, so no handler can still
  // be using this object or its members.
  g_main_loop_quit(loop_);
  if (thread_.joinable()) thread_.join();
  if (conn_) {
    g_dbus_connection_close_sync(conn_, nullptr, nullptr);
    g_object_unref(conn_);
  }
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

void FakeStatusNotifierWatcher::registered(std::string bus_name, std::string path) {
  {
    std::lock_guard lock(mu_);
    // Only the first item is kept; later registrations still wake the waiters but change nothing.
    if (!item_) item_.emplace(std::move(bus_name), std::move(path));
  }
  cv_.notify_all();
}

std::optional<std::string> FakeStatusNotifierWatcher::wait_for_item(
    std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  // The predicate is checked before waiting, so an item that registered earlier is returned at
  // once.
  if (!cv_.wait_for(lock, timeout, [this] { return item_.has_value(); })) return std::nullopt;
  // Bus name and path are joined without a separator, as in ":1.42/StatusNotifierItem".
  return item_->first + item_->second;
}

std::optional<std::string> FakeStatusNotifierWatcher::item_property(const std::string& name) {
  std::pair<std::string, std::string> item;
  {
    std::lock_guard lock(mu_);
    if (!item_) return std::nullopt;
    // Copied so that the bus call below runs without the mutex; it may take up to kCallTimeoutMs,
    // and registered() needs the mutex on the other thread meanwhile.
    item = *item_;
  }
  GError* err = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      conn_, item.first.c_str(), item.second.c_str(), "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.kde.StatusNotifierItem", name.c_str()), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &err);
  if (!reply) {
    g_clear_error(&err);
    return std::nullopt;
  }
  GVariant* inner = nullptr;
  // Get wraps the value in a variant, so it is unwrapped before its type is looked at.
  g_variant_get(reply, "(v)", &inner);
  std::optional<std::string> out;
  // Only strings and object paths are returned; another type gives nullopt, just like a failed
  // call. click_menu_item needs the object path case for "Menu".
  if (g_variant_is_of_type(inner, G_VARIANT_TYPE_STRING)) {
    out = g_variant_get_string(inner, nullptr);
  } else if (g_variant_is_of_type(inner, G_VARIANT_TYPE_OBJECT_PATH)) {
    out = g_variant_get_string(inner, nullptr);
  }
  g_variant_unref(inner);
  g_variant_unref(reply);
  return out;
}

namespace {

// Finds the id of the entry with `label` in a dbusmenu layout (ia{sv}av).
std::optional<gint32> find_entry(GVariant* layout, const std::string& label) {
  gint32 id = 0;
  GVariant* props = nullptr;
  GVariant* children = nullptr;
  // The two @ parts come back as new references that must be released below.
  g_variant_get(layout, "(i@a{sv}@av)", &id, &props, &children);
  std::optional<gint32> out;
  const gchar* text = nullptr;
  // The text is borrowed from props, so it is compared before props is released.
  if (g_variant_lookup(props, "label", "&s", &text) && text && label == text) out = id;
  // Searches submenus depth first and stops at the first match, so of two entries with the same
  // label the earlier one wins.
  for (gsize i = 0; !out && i < g_variant_n_children(children); ++i) {
    // Each child is a layout of the same shape packed in a variant, so it takes two steps, and two
    // releases, to reach it.
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    out = find_entry(child, label);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(props);
  g_variant_unref(children);
  return out;
}

}  // namespace

bool FakeStatusNotifierWatcher::click_menu_item(const std::string& label) {
  // Asked before the lock below, because item_property takes the same mutex and std::mutex cannot
  // be locked twice by one thread.
  auto menu = item_property("Menu");
  std::string bus;
  {
    std::lock_guard lock(mu_);
    if (!item_ || !menu) return false;
    bus = item_->first;
  }
  GError* err = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      conn_, bus.c_str(), menu->c_str(), "com.canonical.dbusmenu", "GetLayout",
      g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)),
      G_VARIANT_TYPE("(u(ia{sv}av))"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &err);
  if (!reply) {
    g_clear_error(&err);
    return false;
  }
  guint32 revision = 0;
  GVariant* layout = nullptr;
  g_variant_get(reply, "(u@(ia{sv}av))", &revision, &layout);
  auto id = find_entry(layout, label);
  g_variant_unref(layout);
  g_variant_unref(reply);
  if (!id) return false;
  reply = g_dbus_connection_call_sync(
      conn_, bus.c_str(), menu->c_str(), "com.canonical.dbusmenu", "Event",
      g_variant_new("(isvu)", *id, "clicked", g_variant_new_int32(0), 0u), nullptr,
      G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &err);
  if (!reply) {
    g_clear_error(&err);
    return false;
  }
  g_variant_unref(reply);
  // True means that the item answered the event; what the click sets off may still be going on.
  return true;
}

Driver::Driver(std::vector<std::string> args, std::map<std::string, std::string> env) {
  // mkstemp writes the final name into this array, so it cannot be a pointer to a literal.
  char tmpl[] = "/tmp/brevanto-driver-XXXXXX";
  int fd = ::mkstemp(tmpl);
  if (fd < 0) throw std::runtime_error("mkstemp");
  out_ = tmpl;
  char self[4096] = {};
  // readlink adds no terminating zero; the count it returns bounds the string built below.
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) throw std::runtime_error("readlink /proc/self/exe");
  // The driver is this same executable; the caller's arguments decide what it does. In the
  // environment, emplace below keeps an ASAN_OPTIONS value that the caller passed.
  args.insert(args.begin(), std::string(self, static_cast<std::size_t>(n)));
  // GLib and GTK keep per-process allocations to the end, which the leak
  // checker reports; the drivers exercise them, the test process does not.
  env.emplace("ASAN_OPTIONS", "detect_leaks=0");
  int devnull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  // Output and error share one open file and so one write position, which keeps them from
  // overwriting each other.
  pid_ = spawn(args, env, {{devnull, 0}, {fd, 1}, {fd, 2}});
  ::close(devnull);
  ::close(fd);
}

Driver::~Driver() {
  // After a successful wait() the pid is already reaped and may have been reused, so it is left
  // alone.
  if (!status_) stop(pid_);
  std::error_code ec;
  // The form with an error code does not throw when the file cannot be removed, as a destructor
  // must not.
  std::filesystem::remove(out_, ec);
}

std::optional<int> Driver::wait(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!status_) {
    int st = 0;
    if (::waitpid(pid_, &st, WNOHANG) == pid_) {
      // Exit code 3 gives 3, and an end by SIGSEGV (11) gives -11, so the two cannot be confused.
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
      break;
    }
    // Running out of time leaves the driver running and status_ unset, so wait() can be called
    // again.
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(5ms);
  }
  return status_;
}

std::string Driver::output() const {
  // Opened anew on each call, so it reads from the start whatever the driver has written by then.
  std::ifstream in(out_);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool Driver::wait_for_output(const std::string& text, std::chrono::milliseconds timeout) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // Searches the whole output each time, so text written before the call counts, and text that
  // arrives in two pieces is still found.
  while (output().find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

}  // namespace brevanto::test::desktop
