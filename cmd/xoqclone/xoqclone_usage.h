// The copier's own usage text (the common tail is added by the driver).
#ifndef CMD_XOQCLONE_XOQCLONE_USAGE_H_
#define CMD_XOQCLONE_XOQCLONE_USAGE_H_

#include <string>

namespace xoq::xoqclone {

const std::string& UsageText();

}  // namespace xoq::xoqclone

#endif  // CMD_XOQCLONE_XOQCLONE_USAGE_H_
