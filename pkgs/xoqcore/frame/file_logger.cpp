/*
 * Routes each logger's Init to the one process-wide debug log, so separate loggers share one
 * destination.
 */
#include "pkgs/xoqcore/frame/file_logger.h"

#include "pkgs/xoqcore/common/debug_log.h"

namespace xoq {

Error fileLoggerImpl::Init(const std::string& path) { return debuglog::OpenFile(path); }

std::shared_ptr<FileLogger> NewFileLogger() { return std::make_shared<fileLoggerImpl>(); }

}  // namespace xoq
