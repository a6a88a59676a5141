// The threads removal tasks run on: at most kMaxRemovalTasks service
// threads, started when a task finds none idle and kept for the run.
//
// A removal walks its tree, and a walk waits for pooled tasks, so it runs
// on a thread of its own (StartService), never on a pooled one. A thread
// per operand would cost a thread's creation and teardown for every piped
// path (eight system calls and some 30 us here, more than the removal of a
// file); reused, the threads cost that once. The caller bounds the tasks in
// flight (a semaphore of kMaxRemovalTasks units taken before Run), so a task
// never waits for a thread.
#ifndef CMD_XOQERASE_REMOVAL_WORKERS_H_
#define CMD_XOQERASE_REMOVAL_WORKERS_H_

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace xoq::xoqerase {

class RemovalWorkers {
 public:
  explicit RemovalWorkers(int max_threads);
  // Lets the threads leave once the queue is empty (it does not wait).
  ~RemovalWorkers();
  RemovalWorkers(const RemovalWorkers&) = delete;
  RemovalWorkers& operator=(const RemovalWorkers&) = delete;

  // Runs task on one of the threads.
  void Run(std::function<void()> task);
  // Threads started so far (for tests).
  int Threads();

 private:
  // Shared with the threads, which may outlive this object.
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::function<void()>> tasks;
    int threads = 0, idle = 0;
    bool closing = false;
  };
  static void Loop(const std::shared_ptr<State>& state);

  const int max_threads_;
  std::shared_ptr<State> state_;
};

}  // namespace xoq::xoqerase

#endif  // CMD_XOQERASE_REMOVAL_WORKERS_H_
