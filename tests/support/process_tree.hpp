// Real process trees for tests that end or watch processes: a chain of
// nested shells (each level the child of the one before, the last a
// `sleep`), with the levels that should shrug off SIGTERM. The test process
// becomes a child subreaper, so levels orphaned by a kill are reaped here.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace brevanto::test {

class ProcessTree {
 public:
  struct Level {
    bool ignore_term = false;
  };

  // Starts the chain and waits until every level runs; throws on failure.
  explicit ProcessTree(std::vector<Level> levels);
  ~ProcessTree();
  ProcessTree(const ProcessTree&) = delete;
  ProcessTree& operator=(const ProcessTree&) = delete;

  // Process ids, root (our direct child) first.
  const std::vector<pid_t>& pids() const { return pids_; }
  pid_t root() const { return pids_.front(); }

  // Whether the process of `level` still runs (a zombie counts as gone).
  bool alive(std::size_t level);
  // Waits until no level runs; false when some level outlives `timeout`.
  bool wait_all_gone(std::chrono::milliseconds timeout);

 private:
  void reap();

  std::filesystem::path dir_;
  std::vector<pid_t> pids_;
  std::vector<std::uint64_t> starts_;
};

// A child that has already exited and is left unreaped: its id is taken by a
// zombie, so it cannot be reused while the test looks at it. Reap it with
// `reap_child`.
pid_t spawn_exited_child();
void reap_child(pid_t pid);

}  // namespace brevanto::test
