// xoqerase: removes files and trees, in parallel, like rm -r; also the
// paths piped on standard input.
#include <string>
#include <vector>

#include "cmd/xoqerase/xoqerase_context.h"
#include "pkgs/xoqcore/common/exit.h"
#include "pkgs/xoqcore/frame/process_setup.h"

int main(int argc, char** argv) {
  xoq::ProcessSetup();
  std::vector<std::string> args(argv + 1, argv + argc);
  xoq::Exit(xoq::xoqerase::DoMain(args));
}
