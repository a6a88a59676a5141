// xoqarc: creates, lists and extracts tar archives, in parallel, like tar.
#include <string>
#include <vector>

#include "cmd/xoqarc/xoqarc_context.h"
#include "pkgs/xoqcore/common/exit.h"
#include "pkgs/xoqcore/frame/process_setup.h"

int main(int argc, char** argv) {
  xoq::ProcessSetup();
  std::vector<std::string> args(argv + 1, argv + argc);
  xoq::Exit(xoq::xoqarc::DoMain(argc > 0 ? argv[0] : "xoqarc", args));
}
