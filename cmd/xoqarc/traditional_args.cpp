/*
 * Turns a dashless first argument into separate option words, and settles the owner and permission
 * defaults by scanning words directly instead of asking the option parser. The rewrite walks the
 * letter cluster and the following words with two independent positions, so values are handed out
 * in letter order. The two scans take the root answer as an argument, which keeps them free of
 * system calls; CurrentUserIsRoot supplies it.
 */
#include "cmd/xoqarc/traditional_args.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace xoq::xoqarc {

namespace {

// The length of the UTF-8 sequence at s[i], or 1 for a byte that does not
// start a valid one.
std::size_t CodePointLength(std::string_view s, std::size_t i) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  // The lead byte's high bits give the length: 0xC3 >> 5 is 6, so 2 bytes. A stray continuation
  // byte such as 0xA9 fits no case and gives 0, which becomes 1 below.
  std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 1;
  for (std::size_t k = 1; k < n; ++k) {
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 1;
  }
  return n;
}

}  // namespace

Result<std::vector<std::string>> fixTraditionalUsageOptions(const std::vector<std::string>& args,
                                                            std::string_view value_letters) {
  if (args.size() < 2 || (!args[1].empty() && args[1][0] == '-')) return args;
  std::vector<std::string> out{args[0]};
  const std::string& letters = args[1];
  std::size_t j = 2;
  for (std::size_t i = 0; i < letters.size();) {
    const std::size_t n = CodePointLength(letters, i);
    const std::string r = letters.substr(i, n);
    i += n;
    out.push_back("-" + r);
    // Only one-byte characters are looked up, because r[0] of a longer sequence is just its lead
    // byte.
    if (n == 1 && value_letters.find(r[0]) != std::string_view::npos) {
      if (j >= args.size()) return NewError(fmt::format("Old option '{}' requires an argument.", r));
      out.push_back(args[j++]);
    }
  }
  // j has moved past the words used as values, so none of them appears twice.
  out.insert(out.end(), args.begin() + static_cast<std::ptrdiff_t>(j), args.end());
  return out;
}

bool GetSameOwnerFlag(const std::vector<std::string>& args, bool is_root) {
  bool on = is_root;
  for (const std::string& a : args) {
    if (a == "--same-owner") on = true;
    if (a == "--no-same-owner") on = false;
  }
  return on;
}

bool GetSamePermissionsFlag(const std::vector<std::string>& args, bool is_root) {
  bool on = is_root;
  for (const std::string& a : args) {
    if (a == "--same-permissions" || a == "--preserve-permissions" || a == "-p" ||
        (a.size() >= 2 && a[0] == '-' && a[1] != '-' && a.find('p') != std::string::npos)) {
      on = true;
    }
    if (a == "--no-same-permissions") on = false;
  }
  return on;
}

std::optional<bool> CurrentUserIsRoot() {
  struct passwd pw;
  struct passwd* found = nullptr;
  std::vector<char> buf(16384);
  // A missing entry is reported as a zero return with found left null, so both are tested. The
  // entry's strings live in buf.
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr) return std::nullopt;
  return found->pw_uid == 0;
}

}  // namespace xoq::xoqarc
