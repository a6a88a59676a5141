// xoqsize: disk usage of trees, in parallel, like du.
#include <string>
#include <vector>

#include "cmd/xoqsize/xoqsize_context.h"
#include "pkgs/xoqcore/common/exit.h"
#include "pkgs/xoqcore/frame/process_setup.h"

int main(int argc, char** argv) {
  xoq::ProcessSetup();
  std::vector<std::string> args(argv + 1, argv + argc);
  xoq::Exit(xoq::xoqsize::DoMain(args));
}
