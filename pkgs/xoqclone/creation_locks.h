// Locks that creations of files in one destination directory take in turn.
//
// The kernel creates in a directory under that directory's lock, one
// creation at a time, whoever asks. Tasks that wait for that lock spin on
// it while its holder runs: with a batch task per CPU creating in one
// directory, the spinning was a fifth of a local copy's CPU. Waiting here
// instead, they sleep; nothing runs later, since the kernel takes the
// creations one at a time anyway.
#ifndef XOQCLONE_CREATION_LOCKS_H_
#define XOQCLONE_CREATION_LOCKS_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>

namespace xoq::xoqclone {

class CreationLocks {
 public:
  // The lock of the directory entry dir (its object, not its path: every
  // entry of a walked directory has the same parent copy). Two
  // directories may share a lock; one is never held while another is
  // taken.
  std::mutex& For(const void* dir) {
    return locks_[std::hash<const void*>{}(dir) / alignof(std::max_align_t) % kLocks];
  }

 private:
  static constexpr std::size_t kLocks = 256;
  std::mutex locks_[kLocks];
};

}  // namespace xoq::xoqclone

#endif  // XOQCLONE_CREATION_LOCKS_H_
