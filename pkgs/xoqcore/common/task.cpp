#include "pkgs/xoqcore/common/task.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "pkgs/xoqcore/common/worker_group.h"

namespace xoq {

namespace {

constexpr std::size_t kServiceStack = 1024 * 1024;

// The pool is the process's own worker group, capped at the thread cap.
WorkerGroup& ThePool() {
  static WorkerGroup* pool = new WorkerGroup(kDefaultMaxThreads);  // never destroyed: workers may outlive main
  return *pool;
}

void* ServiceTrampoline(void* arg) {
  auto* fn = static_cast<std::function<void()>*>(arg);
  (*fn)();
  delete fn;
  return nullptr;
}

}  // namespace

void Spawn(std::function<void()> fn) { ThePool().Run(std::move(fn)); }

void StartService(std::function<void()> fn) {
  auto* heap = new std::function<void()>(std::move(fn));
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kServiceStack);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t tid;
  int rc;
  // A service must run: retry briefly if the system is short of threads.
  for (int attempt = 0; (rc = pthread_create(&tid, &attr, ServiceTrampoline, heap)) != 0 && attempt < 1000;
       ++attempt) {
    struct timespec ts = {0, 1000000};
    nanosleep(&ts, nullptr);
  }
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete heap;
    // Without its service thread the program cannot go on.
    fprintf(stderr, "fatal: cannot start a service thread\n");
    abort();
  }
}

void SetMaxThreads(int cap) { ThePool().SetMaxThreads(cap); }
int GetMaxThreads() { return ThePool().MaxThreads(); }
int LiveThreads() { return ThePool().LiveThreads(); }
int PeakThreads() { return ThePool().PeakThreads(); }
void ResetPeakThreads() { ThePool().ResetPeakThreads(); }
std::size_t QueuedTasks() { return ThePool().QueuedTasks(); }

}  // namespace xoq
