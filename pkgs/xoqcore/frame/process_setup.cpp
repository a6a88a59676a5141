#include "pkgs/xoqcore/frame/process_setup.h"

#include <sys/stat.h>

#include <atomic>
#include <mutex>

#include "pkgs/xoqcore/frame/backend_mode.h"
#include "pkgs/xoqcore/fs/fs_errors.h"
#include "pkgs/xoqcore/frame/max_threads.h"

namespace xoq {

namespace {

uint32_t ReadUmask() {
  // umask has no read-only form: set and put back, once, before any thread
  // of ours could be creating files.
  const mode_t m = umask(0);
  umask(m);
  return static_cast<uint32_t>(m);
}

const uint32_t& UmaskSlot() {
  static const uint32_t value = ReadUmask();
  return value;
}

// Read at load time, before main.
[[maybe_unused]] const uint32_t kUmaskAtLoad = UmaskSlot();

std::once_flag g_setup_once;
std::atomic<int> g_max_threads{0};

void SetupOnce() {
  // The shared error values and the backend-mode table are made at load
  // time; touching them here keeps them linked into every program.
  BackendMode mode;
  (void)LookupBackendMode("auto", &mode);
  (void)kErrFileSystem;
  (void)UmaskSlot();
  g_max_threads.store(CalibrateMaxThreads());
}

}  // namespace

void ProcessSetup() { std::call_once(g_setup_once, SetupOnce); }

uint32_t ProcessUmask() { return UmaskSlot(); }

int ProcessMaxThreads() {
  ProcessSetup();
  return g_max_threads.load();
}

int SyscallTokenPoolSize() {
  const int cap = ProcessMaxThreads();
  const int size = static_cast<int>(static_cast<int64_t>(cap) * 9 / 10);
  return size < 1 ? 1 : size;
}

int OpenFileSemaphoreSize() { return kOpenFileSemaphoreSize; }

}  // namespace xoq
