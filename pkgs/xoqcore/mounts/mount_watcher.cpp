#include "pkgs/xoqcore/mounts/mount_watcher.h"

#include <atomic>
#include <map>
#include <thread>
#include <variant>

#include "pkgs/xoqcore/common/debug_log.h"
#include "pkgs/xoqcore/common/exit.h"
#include "pkgs/xoqcore/common/mailbox.h"
#include "pkgs/xoqcore/common/output.h"
#include "pkgs/xoqcore/common/task.h"

namespace xoq {

namespace {

struct Tick {};
struct AddRequest {
  std::string path;
  MountInfoPtr info;
};
struct RemoveRequest {
  std::string path;
};
using WatchEvent = std::variant<Tick, AddRequest, RemoveRequest>;

// The message goes to standard error first and then, as the fatal line, to
// the debug log, which ends the process with status 1 (flushing first).
[[noreturn]] void EndProcess(const std::string& message) {
  PrintError(message);
  std::string_view line = message;
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  debuglog::Fatal(line);
}

class mountWatcherImpl : public MountWatcher, public std::enable_shared_from_this<mountWatcherImpl> {
 public:
  explicit mountWatcherImpl(MountWatcherOptions options) : options_(std::move(options)) {}

  void AddWatch(const std::string& path, MountInfoPtr info) override {
    if (!info) Panic("Calling AddWatch with nil MountInfo");
    events_.PostAndWait(AddRequest{path, std::move(info)});
  }

  void RemoveWatch(const std::string& path) override { events_.PostAndWait(RemoveRequest{path}); }

  void StartWatchingMounts() override {
    if (started_.exchange(true)) return;
    // The service threads keep the watcher alive until the process ends.
    std::shared_ptr<mountWatcherImpl> self = shared_from_this();
    StartService([self] { self->TickerLoop(); });
    StartService([self] { self->Loop(); });
  }

 private:
  // The next interval starts only once the loop has taken the last tick, so
  // ticks never pile up behind a slow check.
  void TickerLoop() {
    for (;;) {
      std::this_thread::sleep_for(options_.interval);
      events_.PostAndWait(Tick{});
    }
  }

  void Loop() {
    for (;;) {
      WatchEvent ev = events_.Take();
      if (auto* add = std::get_if<AddRequest>(&ev)) {
        paths_to_watch_[add->path] = std::move(add->info);
      } else if (auto* rm = std::get_if<RemoveRequest>(&ev)) {
        paths_to_watch_.erase(rm->path);
      } else {
        Check();
      }
    }
  }

  void Check() {
    if (paths_to_watch_.empty()) return;
    // A fresh parser, so the table is read again for this check.
    MountInfoParser parser(options_.table_path);
    for (const auto& [path, watched] : paths_to_watch_) {
      Result<MountInfoPtr> current = parser.GetMountPtr(path);
      if (current.err) EndProcess(fmt::format("error checking mount: {}\n", current.err));
      if (!current.value) {
        EndProcess(fmt::format("error: Mount {} was unmounted, exiting.\n", watched->MountPointPath));
      }
      if (!(*current.value == *watched)) {
        EndProcess(fmt::format(
            "error: Mount {} was changed. Original mount was {}:{}, mounted at {}, current is {}:{}, mounted at {}.\n",
            watched->MountPointPath, watched->NfsServerAddr, watched->NfsServerExport, watched->MountPointPath,
            current.value->NfsServerAddr, current.value->NfsServerExport, current.value->MountPointPath));
      }
    }
  }

  const MountWatcherOptions options_;
  Mailbox<WatchEvent> events_;
  std::atomic<bool> started_{false};
  std::map<std::string, MountInfoPtr> paths_to_watch_;  // owned by Loop
};

}  // namespace

std::shared_ptr<MountWatcher> NewMountWatcher(MountWatcherOptions options) {
  return std::make_shared<mountWatcherImpl>(std::move(options));
}

}  // namespace xoq
