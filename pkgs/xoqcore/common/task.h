// The task runtime: pooled tasks and dedicated service threads.
//
// Spawn runs a function on a pooled worker thread. The pool grows on demand
// up to the process thread cap, reuses idle workers and retires workers that
// stay idle; when the cap is reached (or the system refuses a new thread),
// work waits in FIFO order until a worker is free.
//
// Rule for callers: a pooled task may block on I/O, on a service thread, or
// on a resource whose holders never wait for a task that is still queued.
// Take a semaphore unit before spawning the task that will release it.
//
// StartService runs a loop on a thread of its own, outside the pool, so it
// never queues behind pooled work (walker loop, mount watcher, sorter, RPC
// connection readers).
//
// Which to use:
//   Spawn        work that may block on I/O, on a service or on units taken
//                before it was spawned, and that no pooled task blocks on
//                while it may still be queued (directory readers, walker
//                batches, entry tasks). The pool is itself a worker group,
//                capped at the process thread cap.
//   StartService a loop that lives as long as its subsystem and that others
//                post to or wait on; one thread each, so keep them few.
//   WorkerGroup  (worker_group.h) work that pooled tasks block on: consumers
//                draining a bounded queue that pooled producers fill (the
//                copier's file and chunk tasks, the archive writer's reads,
//                the extractor's writes). The pool would run them behind the
//                blocked producers once those fill the thread cap; a group's
//                threads are its own. One group per kind of consumer, capped
//                at how many of them may usefully run at once.
#ifndef XOQCORE_COMMON_TASK_H_
#define XOQCORE_COMMON_TASK_H_

#include <cstddef>
#include <functional>

namespace xoq {

// The process thread cap the pool holds to (10000 unless changed).
constexpr int kDefaultMaxThreads = 10000;

// Runs fn on a pooled worker thread.
void Spawn(std::function<void()> fn);

// Runs fn on a new dedicated thread (detached). Never queues.
void StartService(std::function<void()> fn);

// The cap on pooled worker threads. Tests lower it (ThreadSanitizer runs out
// of memory maps above a few thousand live threads). Raising or lowering it
// takes effect for the next Spawn; running workers are not stopped.
void SetMaxThreads(int cap);
int GetMaxThreads();

// Live pooled worker threads right now, and the most seen since start (or
// since ResetPeakThreads).
int LiveThreads();
int PeakThreads();
void ResetPeakThreads();

// Number of tasks queued and not yet started.
std::size_t QueuedTasks();

}  // namespace xoq

#endif  // XOQCORE_COMMON_TASK_H_
