// The ownership changer's own usage text (the common options' text follows
// it in the help output).
#ifndef CMD_XOQCLAIM_XOQCLAIM_USAGE_H_
#define CMD_XOQCLAIM_XOQCLAIM_USAGE_H_

#include <string>

namespace xoq::xoqclaim {

const std::string& UsageText();

}  // namespace xoq::xoqclaim

#endif  // CMD_XOQCLAIM_XOQCLAIM_USAGE_H_
