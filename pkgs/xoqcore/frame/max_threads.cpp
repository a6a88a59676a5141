#include "pkgs/xoqcore/frame/max_threads.h"

#include <fmt/format.h>

#include "pkgs/xoqcore/common/output.h"
#include "pkgs/xoqcore/common/task.h"

namespace xoq {

int CalibrateMaxThreads() {
  constexpr int kWanted = 10000;
  const int before = GetMaxThreads();
  if (before == kWanted) return kWanted;
  // The runtime starts at 10000; a different cap was set on purpose (a test,
  // an embedding program) and stays in force.
  PrintError(fmt::format("warning: maxThreads found to be not {} but {}\n", kWanted, before));
  return before;
}

}  // namespace xoq
