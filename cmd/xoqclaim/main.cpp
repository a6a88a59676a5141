// xoqclaim: changes the owner and group of files and trees, in parallel,
// like chown -R.
#include <string>
#include <vector>

#include "cmd/xoqclaim/xoqclaim_context.h"
#include "pkgs/xoqcore/common/exit.h"
#include "pkgs/xoqcore/frame/process_setup.h"

int main(int argc, char** argv) {
  xoq::ProcessSetup();
  std::vector<std::string> args(argv + 1, argv + argc);
  xoq::Exit(xoq::xoqclaim::DoMain(args));
}
