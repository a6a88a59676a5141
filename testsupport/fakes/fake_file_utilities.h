// The display utilities with fixed texts, for formatter tests (test code
// only).
#ifndef TESTSUPPORT_FAKES_FAKE_FILE_UTILITIES_H_
#define TESTSUPPORT_FAKES_FAKE_FILE_UTILITIES_H_

#include <cstdio>
#include <string>

#include "pkgs/xoqcore/display/file_utilities.h"

namespace xoq::testsupport {

// Dates are date ("Mar  5 14:07") for every readable entry; sizes are
// decimal, or the size in K with one decimal when human-readable ("1.5K").
class FakeFileUtilities final : public FileUtilities {
 public:
  std::string date = "Mar  5 14:07";
  Result<std::string> FileDate(File& entry) const override {
    Result<AttributesPtr> a = entry.Attributes();
    if (!a.ok()) return Result<std::string>(std::string(11, ' ') + "?", a.err);
    return date;
  }
  std::string FileSize(uint64_t size, bool human) const override {
    if (!human || size < 1024) return std::to_string(size);
    char b[32];
    std::snprintf(b, sizeof(b), "%.1fK", size / 1024.0);
    return b;
  }
  int DateLength() const override { return 12; }
};

}  // namespace xoq::testsupport

#endif  // TESTSUPPORT_FAKES_FAKE_FILE_UTILITIES_H_
