// The archiver's traditional command line: the first argument as a cluster
// of letters without "-" (xoqarc cvf a.tar dir), and the owner and
// permission switches decided from the raw arguments.
#ifndef CMD_XOQARC_TRADITIONAL_ARGS_H_
#define CMD_XOQARC_TRADITIONAL_ARGS_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkgs/xoqcore/common/error.h"

namespace xoq::xoqarc {

// Over args[0] (the program), args[1], ...: unless there are fewer than two
// words or args[1] begins with "-", each character of args[1] becomes its
// own "-X" word; a letter in value_letters takes the next unused word after
// args[1] as its value ("Old option 'X' requires an argument." when none is
// left); the remaining words follow unchanged. So "cvf a.tar d" becomes
// "-c -v -f a.tar d", "xfC a.tar /dst m" becomes "-x -f a.tar -C /dst m",
// and an empty args[1] disappears. Characters are Unicode code points of
// UTF-8 text (an invalid byte stands for itself).
Result<std::vector<std::string>> fixTraditionalUsageOptions(const std::vector<std::string>& args,
                                                            std::string_view value_letters);

// The raw-argument scans, over every word (args[0] on, "--" included). Each
// starts from is_root (whether the user database says the real user is
// uid 0; off when the user cannot be found); the last word that decides
// wins.
//   owner:       "--same-owner" on, "--no-same-owner" off.
//   permissions: "--same-permissions", "--preserve-permissions", "-p", or
//                any word of two or more characters that begins with a
//                single "-" and contains "p", on; "--no-same-permissions"
//                off.
bool GetSameOwnerFlag(const std::vector<std::string>& args, bool is_root);
bool GetSamePermissionsFlag(const std::vector<std::string>& args, bool is_root);

// Whether the real user of the process, as the user database gives it, has
// the id 0; nothing when the user cannot be found.
std::optional<bool> CurrentUserIsRoot();

}  // namespace xoq::xoqarc

#endif  // CMD_XOQARC_TRADITIONAL_ARGS_H_
