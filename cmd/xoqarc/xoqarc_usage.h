// The archiver's help and usage text (one text for both).
#ifndef CMD_XOQARC_XOQARC_USAGE_H_
#define CMD_XOQARC_XOQARC_USAGE_H_

#include <string>

namespace xoq::xoqarc {

std::string UsageText();

}  // namespace xoq::xoqarc

#endif  // CMD_XOQARC_XOQARC_USAGE_H_
