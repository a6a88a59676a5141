// The remover's own usage text (the common usage follows it).
#ifndef CMD_XOQERASE_XOQERASE_USAGE_H_
#define CMD_XOQERASE_XOQERASE_USAGE_H_

#include <string>

namespace xoq::xoqerase {

const std::string& UsageText();

}  // namespace xoq::xoqerase

#endif  // CMD_XOQERASE_XOQERASE_USAGE_H_
