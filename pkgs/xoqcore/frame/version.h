// The version text every program prints for --version.
#ifndef XOQCORE_FRAME_VERSION_H_
#define XOQCORE_FRAME_VERSION_H_

#include <string>

namespace xoq {

inline constexpr const char kProductName[] = "Xoqsuite";
inline constexpr const char kPackageVersion[] = "2.1.1";

class VersionInfo {
 public:
  virtual ~VersionInfo() = default;
  virtual std::string GetCommitID() const = 0;
  virtual std::string GetPackageBuildType() const = 0;
  virtual std::string GetPackageVersion() const = 0;
  virtual std::string GetToolName() const = 0;
};

// The first three answers for every program: the commit the build was made
// from, an empty build type and the package version. Programs add
// GetToolName.
class VersionInfoBase : public VersionInfo {
 public:
  std::string GetCommitID() const override;
  std::string GetPackageBuildType() const override { return ""; }
  std::string GetPackageVersion() const override { return kPackageVersion; }
};

// "TOOL (Xoqsuite) VERSION[-BUILDTYPE]\n\nNOTICE".
std::string Version(const VersionInfo& info);

// The legal notice at the end of the version text.
std::string LegalNotice();

}  // namespace xoq

#endif  // XOQCORE_FRAME_VERSION_H_
