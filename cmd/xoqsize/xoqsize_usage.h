// The disk-usage program's own usage text, printed for --help and after a
// command-line error, between the common usage head and tail.
#ifndef CMD_XOQSIZE_XOQSIZE_USAGE_H_
#define CMD_XOQSIZE_XOQSIZE_USAGE_H_

#include <string>

namespace xoq::xoqsize {

// Every line ends in a newline; the text ends with two empty lines.
const std::string& UsageText();

}  // namespace xoq::xoqsize

#endif  // CMD_XOQSIZE_XOQSIZE_USAGE_H_
