// A directory read that hands out the batches a test scripted, in order
// (test code only).
#ifndef TESTSUPPORT_FAKES_FAKE_DIR_ITER_H_
#define TESTSUPPORT_FAKES_FAKE_DIR_ITER_H_

#include <utility>
#include <vector>

#include "pkgs/xoqcore/fs/file_system.h"

namespace xoq::testsupport {

// Each Next hands out the next batch whole, whatever count it is asked
// for; HasNext is false once none is left. Not for concurrent readers.
class FakeDirIter : public ReadDirIter {
 public:
  std::vector<DirBatch> batches;
  bool closed = false;

  void Close() override { closed = true; }
  bool HasNext() override { return !batches.empty(); }
  DirBatch Next(int) override {
    DirBatch b = std::move(batches.front());
    batches.erase(batches.begin());
    return b;
  }
};

}  // namespace xoq::testsupport

#endif  // TESTSUPPORT_FAKES_FAKE_DIR_ITER_H_
