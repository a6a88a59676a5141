// The mount watcher: ends the process when a mount the program works on
// vanishes or changes under it.
//
// While a program works on a path served by the user-space NFS client, the
// mount under it is watched. Once a second (only while at least one path is
// watched) the watcher reads the mount table afresh and looks every watched
// path up again; when its mount is gone, differs in any field, or the table
// cannot be read, the watcher writes its message to standard error and to
// the debug log and ends the process with status 1 (through xoq::Exit, so
// buffered output and the debug log are flushed first).
#ifndef XOQCORE_MOUNTS_MOUNT_WATCHER_H_
#define XOQCORE_MOUNTS_MOUNT_WATCHER_H_

#include <chrono>
#include <memory>
#include <string>

#include "pkgs/xoqcore/mounts/mount_info.h"
#include "pkgs/xoqcore/mounts/mount_parser.h"

namespace xoq {

class MountWatcher {
 public:
  virtual ~MountWatcher() = default;
  // Starts watching info for path (a real path; the exact text is the key;
  // a second AddWatch of one path replaces its record). Returns once the
  // watcher's loop has taken the request. A null info is a programming
  // error ("Calling AddWatch with nil MountInfo").
  // REQUIRES: StartWatchingMounts was called.
  virtual void AddWatch(const std::string& path, MountInfoPtr info) = 0;
  // Stops watching path (ignored when not watched). Returns once the loop
  // has taken the request. REQUIRES: StartWatchingMounts was called.
  virtual void RemoveWatch(const std::string& path) = 0;
  // Starts the ticker and the loop (service threads that run until the
  // process ends) and returns at once. Called once per run.
  virtual void StartWatchingMounts() = 0;
};

struct MountWatcherOptions {
  // The table each check reads.
  std::string table_path = kProcSelfMounts;
  // Time between checks.
  std::chrono::milliseconds interval{1000};
};

std::shared_ptr<MountWatcher> NewMountWatcher(MountWatcherOptions options = {});

}  // namespace xoq

#endif  // XOQCORE_MOUNTS_MOUNT_WATCHER_H_
