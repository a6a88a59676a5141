// Counts per real path, so that a long stream of operands keeps the
// command context and the mount watcher bounded.
//
// Every operand's preparation loads its real path into the command context
// (and, for a link operand written with a trailing "/", the link's own
// path), and an NFS operand adds a watch of its mount. Kept for the whole
// run, a million piped paths would keep a million of each. Instead each
// preparation takes a count on every path it loads, before it loads it,
// and gives the counts back when its removal task ends (or when the
// preparation stops). When a path's count reaches zero, its watches end and
// it leaves the command context, under the same lock that takes counts, so
// a preparation of the same path either finds it held or loads it afresh.
//
// Paths are keyed as the command context keys them: less their trailing
// "/". Take and AddWatch run on the main task; a Hold may be given back
// (destroyed) on any task.
#ifndef CMD_XOQERASE_PATH_HOLDS_H_
#define CMD_XOQERASE_PATH_HOLDS_H_

#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "pkgs/xoqcore/frame/command_context.h"

namespace xoq::xoqerase {

class PathHolds;

// One operand's counts. Move-only; gives its counts back when destroyed
// or reset.
class PathHold {
 public:
  PathHold() = default;
  PathHold(PathHold&& other) noexcept { *this = std::move(other); }
  PathHold& operator=(PathHold&& other) noexcept;
  PathHold(const PathHold&) = delete;
  PathHold& operator=(const PathHold&) = delete;
  ~PathHold() { Reset(); }

  // Gives every count back now.
  void Reset();

 private:
  friend class PathHolds;
  PathHolds* holds_ = nullptr;
  std::vector<std::string> keys_;
};

class PathHolds {
 public:
  explicit PathHolds(CommandContext& ctx) : ctx_(ctx) {}
  PathHolds(const PathHolds&) = delete;
  PathHolds& operator=(const PathHolds&) = delete;

  // Adds one count on path to hold (taken before the path is loaded).
  void Take(PathHold& hold, const std::string& path);
  // Notes that watched_path was watched for path, a path hold counts on;
  // the watch ends when path's count reaches zero.
  void AddWatch(const std::string& path, const std::string& watched_path);

  // Paths counted now (for tests).
  std::size_t Size();

 private:
  friend class PathHold;
  struct Entry {
    int count = 0;
    std::vector<std::string> watches;
  };
  void Give(const std::vector<std::string>& keys);

  CommandContext& ctx_;
  std::mutex mu_;
  std::unordered_map<std::string, Entry> entries_;
};

}  // namespace xoq::xoqerase

#endif  // CMD_XOQERASE_PATH_HOLDS_H_
