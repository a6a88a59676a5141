// A worker group: threads of its own for work that pooled tasks wait on.
//
// When pooled tasks (walker batch callbacks, entry tasks) block on a bounded
// queue, the work that drains it (file, chunk, read and write tasks) cannot
// be pooled too: the blocked producers fill the pool's thread cap and the
// draining work waits behind them forever. Run that work on a group instead.
// Only the group's work runs on its threads, so producers can never occupy
// them, however many there are.
//
// Like the pool, a group starts threads on demand up to its cap, reuses idle
// ones, retires those that stay idle (an idle program holds none of them),
// and queues work in FIFO order while all are busy or when the system
// refuses a new thread.
//
// Rule for callers, the same as the pool's: work on a group may block on
// I/O, on a service thread, or on a resource whose holders never wait for
// work still queued on the same group. Take a unit (a semaphore unit, a
// channel slot) before running the work that releases it. Work on a group
// never waits for pooled work: that may be queued behind the very producers
// that wait for the group.
#ifndef XOQCORE_COMMON_WORKER_GROUP_H_
#define XOQCORE_COMMON_WORKER_GROUP_H_

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace xoq {

namespace internal {
struct WorkerGroupState;
}  // namespace internal

// How long a thread of a group (or of the pool) waits for work before it
// retires.
constexpr std::chrono::milliseconds kDefaultIdleRetire = std::chrono::seconds(10);

class WorkerGroup {
 public:
  // A group of at most max_threads threads (at least one). idle_retire is a
  // test seam.
  explicit WorkerGroup(int max_threads, std::chrono::milliseconds idle_retire = kDefaultIdleRetire);
  // Does not wait: work already queued still runs, and the threads leave
  // once nothing is queued. Work that outlives its owner's data must be
  // waited for by the owner (a wait group), as with pooled tasks.
  ~WorkerGroup();
  WorkerGroup(const WorkerGroup&) = delete;
  WorkerGroup& operator=(const WorkerGroup&) = delete;

  // Runs fn on one of the group's threads.
  void Run(std::function<void()> fn);

  // Raising the cap may start queued work at once; lowering it stops no
  // running work: threads above the cap leave when they are next idle.
  void SetMaxThreads(int cap);
  int MaxThreads() const;

  // Live threads right now, and the most seen since the group was made (or
  // since ResetPeakThreads).
  int LiveThreads();
  int PeakThreads();
  void ResetPeakThreads();

  // Work queued and not yet started.
  std::size_t QueuedTasks();

 private:
  // Shared with the threads, which may outlive the group object.
  std::shared_ptr<internal::WorkerGroupState> state_;
};

}  // namespace xoq

#endif  // XOQCORE_COMMON_WORKER_GROUP_H_
