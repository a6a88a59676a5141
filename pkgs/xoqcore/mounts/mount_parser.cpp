/*
 * Reads the mount table once, keeps its NFS lines as shared records, and finds the record that
 * serves a path by walking from the path up through its parents. Loading splits the text into
 * lines, and ParseMountLine turns each line of acceptable length into a record or an error; lines
 * with errors are dropped. The first lookup or listing triggers the load under the mutex, after
 * which lookups read the records without it. When several mounts lie on the way up, LessSpecific
 * decides between them or reports a conflict.
 */
#include "pkgs/xoqcore/mounts/mount_parser.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "pkgs/xoqcore/common/debug_log.h"
#include "pkgs/xoqcore/common/os_error.h"

namespace xoq {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Runs of whitespace count as one separator, so no empty field comes out. The views point into
// line and are valid only as long as its text is.
std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && IsSpace(line[i])) ++i;
    std::size_t start = i;
    while (i < line.size() && !IsSpace(line[i])) ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

// Unlike Fields, this keeps empty parts: "a,,b" gives three, and an empty string gives one empty
// part. The result therefore has at least one element, which is why ParseMountLine can read kv[0]
// unchecked.
std::vector<std::string_view> Split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    std::size_t pos = s.find(sep, start);
    if (pos == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, pos - start));
    start = pos + 1;
  }
}

// The directory part of an absolute path, as the walk up from a path to
// its ancestors needs it: everything before the last "/", without the
// trailing "/" ("/a/b" -> "/a", "/a/b/" -> "/a/b", "/a" -> "/").
std::string ParentDir(const std::string& path) {
  std::size_t pos = path.rfind('/');
  // GetMountPtr stops its walk at "." as well as at "/".
  if (pos == std::string::npos) return ".";
  std::string dir = path.substr(0, pos);
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  if (dir.empty()) return "/";
  return dir;
}

// Ending both sides in exactly one "/" makes prefix tests stop at a whole path component: "/a/" is
// a prefix of "/a/b/" but not of "/ab/". It also makes "/x" and "/x/" equal.
std::string WithOneTrailingSlash(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  std::string out(s);
  out.push_back('/');
  return out;
}

std::string_view TrimPrefix(std::string_view s, std::string_view prefix) {
  if (s.substr(0, prefix.size()) == prefix) s.remove_prefix(prefix.size());
  return s;
}

// Of two records met for one path on its way up, the one whose mount
// covers the other's (so the path is served through it).
Result<MountInfoPtr> LessSpecific(const MountInfoPtr& a, const MountInfoPtr& b) {
  if (a->NfsServerAddr != b->NfsServerAddr) return NewError("different NFS addresses");
  std::string ma = WithOneTrailingSlash(a->MountPointPath);
  std::string mb = WithOneTrailingSlash(b->MountPointPath);
  std::string ea = WithOneTrailingSlash(a->NfsServerExport);
  std::string eb = WithOneTrailingSlash(b->NfsServerExport);
  // If the mount points and the exports leave the same remainder, a is a subtree of b. For a =
  // fs1:/x/b on /a/b and b = fs1:/x on /a, both sides leave "b/", so b is returned. With a's
  // export as /y instead, "b/" meets "/y/", the reverse test fails too, and the result is an
  // error.
  if (TrimPrefix(ma, mb) == TrimPrefix(ea, eb)) return b;
  if (TrimPrefix(mb, ma) == TrimPrefix(eb, ea)) return a;
  return NewError("cannot select unambiguously less specific mount");
}

// The table in full. /proc files report no size, so read until the end.
Result<std::string> ReadAll(const std::string& path, bool* opened) {
  *opened = false;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return NewPathError("open", path, errno);
  *opened = true;
  std::string data;
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      // A signal interrupted the read before it got data, so it is simply repeated.
      if (errno == EINTR) continue;
      int e = errno;
      close(fd);
      // What was read before the failure goes back beside the error, and LoadLocked still parses
      // it.
      return Result<std::string>(std::move(data), NewPathError("read", path, e));
    }
    if (n == 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  close(fd);
  return data;
}

}  // namespace

Result<MountInfoPtr> ParseMountLine(std::string_view line) {
  if (!line.empty() && line[0] == '#') return NewError("commented out lines are skipped");
  std::vector<std::string_view> fields = Fields(line);
  if (fields.size() < 3) {
    return Errorf("too few fields, at least {} expected, {} found (mount info line: {})", 3, fields.size(), line);
  }
  // These fields are views into line; the record made below holds its own copies.
  FstabRecordFields rec;
  rec.Spec = fields[0];
  rec.File = fields[1];
  rec.VFsType = fields[2];
  if (fields.size() > 3) {
    for (std::string_view item : Split(fields[3], ',')) {
      // "ro=1=2" splits into three parts and is stored as "ro" with an empty value, so it still
      // counts as a mode option. For a repeated name the last item wins: "vers=2,vers=3" leaves 3.
      std::vector<std::string_view> kv = Split(item, '=');
      if (kv.size() == 2) {
        rec.Opts.insert_or_assign(std::string(kv[0]), std::string(kv[1]));
      } else {
        rec.Opts.insert_or_assign(std::string(kv[0]), std::string());
      }
    }
  }
  if (rec.VFsType != "nfs" && rec.VFsType != "nfs4") {
    // Wrapping the shared error lets LoadLocked recognize ordinary non-NFS lines and leave them
    // out of the log.
    return Errorf("{}: {}", Wrap(kErrFsTypeNotSupported), rec.VFsType);
  }
  std::vector<std::string_view> parts = Split(rec.Spec, ':');
  // Nine parts are the eight groups of a full IPv6 address plus the export. At least two parts
  // means there is a colon, so the rfind below succeeds.
  if (parts.size() < 2 || parts.size() > 9) {
    return Errorf("NFS fs_spec field does not follow the expected format: {}", rec.Spec);
  }
  auto info = std::make_shared<MountInfo>();
  std::size_t last_colon = rec.Spec.rfind(':');
  info->NfsServerAddr = rec.Spec.substr(0, last_colon);
  info->NfsServerExport = rec.Spec.substr(last_colon + 1);
  info->MountPointPath = rec.File;

  std::string version;
  // "vers" takes precedence over "nfsvers". A minor version is appended only to a version that was
  // given: "nfsvers=4,minorversion=1" becomes "4.1", while "minorversion=1" alone leaves the
  // version unknown.
  if (auto it = rec.Opts.find("vers"); it != rec.Opts.end()) {
    version = it->second;
  } else if (auto it2 = rec.Opts.find("nfsvers"); it2 != rec.Opts.end()) {
    version = it2->second;
  }
  if (!version.empty()) {
    if (auto it = rec.Opts.find("minorversion"); it != rec.Opts.end()) version += "." + it->second;
  }
  if (version == "3") {
    info->NfsVersion = kNFSv3;
  } else if (version == "4.1") {
    info->NfsVersion = kNFSv4;
  } else {
    info->NfsVersion = FsType{0};
  }

  // "rw" is tested first, so a line with both "ro" and "rw" counts as writable whatever their
  // order.
  if (rec.Opts.count("rw") != 0) {
    info->Mode = kReadWrite;
  } else if (rec.Opts.count("ro") != 0) {
    info->Mode = kReadOnly;
  } else {
    return NewError("no mode option provided");
  }
  return MountInfoPtr(std::move(info));
}

MountInfoParser::MountInfoParser(std::string table_path) : table_path_(std::move(table_path)) {}

Error MountInfoParser::LoadLocked() {
  bool opened = false;
  Result<std::string> data = ReadAll(table_path_, &opened);
  if (!opened) return data.err;  // not loaded: the next call tries again
  std::string_view rest = data.value;
  while (!rest.empty()) {
    std::size_t nl = rest.find('\n');
    // On a last line without a line feed nl is npos, and substr then takes all that is left.
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    // Dropped before the length check, so a carriage return does not count towards the limit.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() > kMaxMountLineLength) {
      // One unrelated long line must not hide the rest of the table (and
      // fail every later check of the watcher): skip it like any line that
      // does not parse.
      debuglog::Logf("Error loading mount line {}...: {}", line.substr(0, 256),
                     fmt::format("line longer than {} bytes", kMaxMountLineLength));
      continue;
    }
    Result<MountInfoPtr> rec = ParseMountLine(line);
    if (rec.err) {
      if (!Is(rec.err, kErrFsTypeNotSupported)) debuglog::Logf("Error loading mount line {}: {}", line, rec.err);
      continue;
    }
    records_.push_back(std::move(rec.value));
  }
  // Set even when reading broke off midway. The records gathered so far then stay in use, and the
  // error goes to the call that did the loading.
  loaded_ = true;
  return data.err;
}

Result<std::vector<MountInfoPtr>> MountInfoParser::Records() {
  std::lock_guard<std::mutex> lock(mu_);
  Error err;
  if (!loaded_) err = LoadLocked();
  // The list is copied, but its pointers lead to the same record objects that GetMountPtr hands
  // out.
  return Result<std::vector<MountInfoPtr>>(records_, err);
}

Result<MountInfoPtr> MountInfoParser::GetMountPtr(const std::string& path) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!loaded_) {
      // Loading comes before the path check, so an unreadable table is reported ahead of a
      // relative path.
      Error err = LoadLocked();
      if (err) return err;
    }
  }
  // From here on the records never change: no lock needed to read them.
  if (path.empty() || path[0] != '/') {
    return Errorf("targetRealpath is required to be an absolute path, got: {}", path);
  }
  MountInfoPtr result;
  // For "/mnt/d/a" the candidates are "/mnt/d/a", "/mnt/d" and "/mnt". The walk goes on after a
  // match, because an outer mount may also cover the path and replace the inner one.
  for (std::string candidate = path; candidate != "/" && candidate != "."; candidate = ParentDir(candidate)) {
    for (const MountInfoPtr& rec : records_) {
      if (rec->MountPointPath != candidate) continue;
      // A line with the same address, mount point and export is a repeat, not a conflict; the
      // later one in the table wins, with its own version and mode.
      if (!result || (result->NfsServerAddr == rec->NfsServerAddr && result->MountPointPath == rec->MountPointPath &&
                      result->NfsServerExport == rec->NfsServerExport)) {
        result = rec;
        continue;
      }
      debuglog::Logf("Conflicting mounts: {}, {}", result->DebugString(), rec->DebugString());
      Result<MountInfoPtr> chosen = LessSpecific(result, rec);
      if (chosen.err) {
        return Errorf("{}:\n{}\n{}", Wrap(kErrConflictingMounts), result->String(), rec->String());
      }
      // The chosen record is what further matches, here or higher up, are compared with.
      result = chosen.value;
    }
  }
  return result;
}

std::shared_ptr<MountInfoParserInterface> NewMountInfoParser(std::string table_path) {
  return std::make_shared<MountInfoParser>(std::move(table_path));
}

}  // namespace xoq
