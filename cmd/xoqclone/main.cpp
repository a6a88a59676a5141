// xoqclone: copies files and trees, in parallel, like cp.
#include <string>
#include <vector>

#include "cmd/xoqclone/xoqclone_context.h"
#include "pkgs/xoqcore/common/exit.h"
#include "pkgs/xoqcore/frame/process_setup.h"

int main(int argc, char** argv) {
  xoq::ProcessSetup();
  std::vector<std::string> args(argv + 1, argv + argc);
  xoq::Exit(xoq::xoqclone::DoMain(args));
}
