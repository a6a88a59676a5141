/*
 * Builds the text for --version from what a VersionInfo answers, and ends it with LegalNotice.
 */
#include "pkgs/xoqcore/frame/version.h"

#include <fmt/format.h>

#ifndef XOQ_COMMIT_ID
// Used when the build passes no id; a passed one must be a string literal.
#define XOQ_COMMIT_ID "unknown"
#endif

namespace xoq {

std::string VersionInfoBase::GetCommitID() const { return XOQ_COMMIT_ID; }

std::string LegalNotice() {
  return "Copyright (c) The Xoqsuite developers. All rights reserved.\n"
         "This software is provided \"as is\", without warranty of any kind.\n"
         "License terms: https://xoqsuite.example/legal\n";
}

std::string Version(const VersionInfo& info) {
  // The dash comes only with a build type, so an empty one leaves plain "2.1.1".
  const std::string build_type = info.GetPackageBuildType();
  return fmt::format("{} ({}) {}{}\n\n{}", info.GetToolName(), kProductName, info.GetPackageVersion(),
                     build_type.empty() ? std::string() : "-" + build_type, LegalNotice());
}

}  // namespace xoq
