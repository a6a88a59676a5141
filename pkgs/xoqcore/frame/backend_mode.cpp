/*
 * Converts backend modes to their names and back, by a switch one way and a shared table the
 * other; a new mode needs an entry in both.
 */
#include "pkgs/xoqcore/frame/backend_mode.h"

#include <map>

namespace xoq {

namespace {

// std::less<> lets find take a string_view without building a string. The table is not freed, so
// it stays usable during process exit.
const std::map<std::string, BackendMode, std::less<>>& NameTable() {
  static const auto* table = new std::map<std::string, BackendMode, std::less<>>{
      {"auto", BackendMode::kAuto},
      {"os", BackendMode::kOs},
      {"kivo-nfsv3", BackendMode::kKivoNfsv3},
  };
  return *table;
}

// Built at load time, before any program code runs.
[[maybe_unused]] const bool kTableBuilt = !NameTable().empty();

}  // namespace

std::string BackendModeString(BackendMode mode) {
  switch (mode) {
    case BackendMode::kAuto:
      return "auto";
    case BackendMode::kOs:
      return "os";
    case BackendMode::kKivoNfsv3:
      return "kivo-nfsv3";
  }
  return "unknown";
}

bool LookupBackendMode(std::string_view name, BackendMode* mode) {
  const auto& table = NameTable();
  auto it = table.find(name);
  if (it == table.end()) return false;
  *mode = it->second;
  return true;
}

}  // namespace xoq
