// The lister's own usage text, printed for --help and after a command-line
// error, between the common usage head and tail.
#ifndef CMD_XOQLIST_XOQLIST_USAGE_H_
#define CMD_XOQLIST_XOQLIST_USAGE_H_

#include <string>

namespace xoq::xoqlist {

// Every line ends in a newline; the text ends with one empty line. The
// "block-size" option is deliberately not described.
const std::string& UsageText();

}  // namespace xoq::xoqlist

#endif  // CMD_XOQLIST_XOQLIST_USAGE_H_
