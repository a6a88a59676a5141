// The long format against GNU ls -ln --time-style=locale under LC_ALL=C,
// field by field, on a fixture tree of every kind of entry. The known
// differences are left out on purpose:
//   - a device's size column (ls shows "major, minor"; the lister the size);
//   - the ACL/security-context marker ls appends to the mode text;
//   - dates less than about six minutes from the six-month boundary (ls
//     counts half a Gregorian year, 15778476 s; the lister 15778800 s) and
//     dates in the future (ls shows the year; the lister the time);
//   - names ls would quote or escape (the fixture has none).
#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <set>
#include <sstream>

#include "pkgs/xoqcore/display/file_utilities.h"
#include "pkgs/xoqcore/display/lookup_utilities.h"
#include "pkgs/xoqlist/output/collation_agnostic_sorter.h"
#include "pkgs/xoqlist/output/formatter_factory.h"
#include "testsupport/fakes/fake_file.h"
#include "testsupport/fixtures/temp_dir.h"

namespace xoq::xoqlist::output {
namespace {

// Translates st_mode to the lister's mode word. The nine permission bits keep their places, while
// the special bits and the kind become separate flags. A character device sets two flags and a
// block device only kDevice; a regular file sets none.
uint32_t ModeWord(mode_t m) {
  uint32_t w = m & 0777;
  if (m & S_ISUID) w |= mode::kSetuid;
  if (m & S_ISGID) w |= mode::kSetgid;
  if (m & S_ISVTX) w |= mode::kSticky;
  switch (m & S_IFMT) {
    case S_IFDIR: w |= mode::kDir; break;
    case S_IFLNK: w |= mode::kSymlink; break;
    case S_IFCHR: w |= mode::kCharDevice | mode::kDevice; break;
    case S_IFBLK: w |= mode::kDevice; break;
    case S_IFIFO: w |= mode::kNamedPipe; break;
    case S_IFSOCK: w |= mode::kSocket; break;
    default: break;
  }
  return w;
}

// An entry read with lstat, as the OS backend reads one.
class LstatEntry final : public testsupport::FakeFile {
 public:
  LstatEntry(const std::string& dir, std::string name) : FakeFile(std::move(name)) { path = dir + "/" + Name(); }
  // Reads the file anew on each call and, as a side effect, sets type from the same stat, so kind
  // and mode agree. If lstat fails, type keeps its earlier value.
  Result<AttributesPtr> Attributes() override {
    struct stat st;
    if (lstat(Path().c_str(), &st) != 0) return NewError("lstat failed");
    auto a = std::make_shared<AttributesBuilder>();
    a->AddMode(ModeWord(st.st_mode)).AddNlink(st.st_nlink).AddUID(std::to_string(st.st_uid));
    a->AddGID(std::to_string(st.st_gid)).AddSize(static_cast<uint64_t>(st.st_size));
    // st_blocks counts units of 512 bytes: 8 blocks become 4096 bytes used, which the total line
    // later shows as 4.
    a->AddUsed(static_cast<uint64_t>(st.st_blocks) * 512).AddModTime({st.st_mtim.tv_sec, st.st_mtim.tv_nsec});
    a->AddID(st.st_ino);
    switch (st.st_mode & S_IFMT) {
      case S_IFLNK: type = XOQType::kSymlink; break;
      case S_IFDIR: type = XOQType::kDirectory; break;
      case S_IFCHR: type = XOQType::kCharacter; break;
      case S_IFBLK: type = XOQType::kBlock; break;
      case S_IFIFO: type = XOQType::kNamedPipe; break;
      case S_IFSOCK: type = XOQType::kSocket; break;
      default: type = XOQType::kRegular; break;
    }
    return AttributesPtr(a);
  }
  Result<std::string> ReadLink() override {
    char buf[4096];
    // readlink writes no terminating NUL, so the string is built from the returned length.
    ssize_t n = readlink(Path().c_str(), buf, sizeof(buf));
    if (n < 0) return NewError("readlink failed");
    return std::string(buf, static_cast<std::size_t>(n));
  }
  XOQType Type() override {
    // Called for its effect on type; without it a fresh entry would not yet know that it is a
    // symlink, and its target would be left out.
    Attributes();
    return type;
  }
};

// Runs of blanks count as one gap, so column padding does not affect the tokens.
std::vector<std::string> Split(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string t; in >> t;) out.push_back(t);
  return out;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// Returns void because ASSERT macros need it; a failed one leaves this helper only, not the
// calling test.
void SetMtime(const std::string& path, time_t t) {
  // Access and modification time get the same value; only the second is listed.
  struct timespec ts[2] = {{t, 0}, {t, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), ts, AT_SYMLINK_NOFOLLOW), 0) << path;
}

class LongFormatLsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Success of --version is taken as the sign of GNU ls. The skip happens before the environment
    // is touched.
    if (system("ls --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "GNU ls not available";
    root_ = tmp_.path();
    // Both listings must use the C locale: ls gets it on its command line, the lister through
    // these variables and the reset.
    setenv("LC_ALL", "C", 1);
    setenv("LC_TIME", "C", 1);
    internal::ResetDateLocaleForTest();
  }

  void MakeFixture() {
    auto write = [&](const std::string& name, std::size_t size) {
      std::ofstream(root_ + "/" + name) << std::string(size, 'x');
    };
    time_t now = time(nullptr);
    write("empty", 0);
    write("small", 12);
    write("big", 100000);
    // Upper and _under test the byte order of the C locale, where capitals come first, then the
    // underscore, then small letters.
    write("Upper", 3);
    write("_under", 3);
    write("suid", 1);
    // Set with chmod since a stream cannot choose the mode. This one must show an "s" for the
    // owner's execute bit; sgid-noexec must show a capital "S", as the group may not execute.
    chmod((root_ + "/suid").c_str(), 04755);
    write("sgid-noexec", 1);
    chmod((root_ + "/sgid-noexec").c_str(), 02644);
    write("old", 5);
    // Ages of 730, 213 and 150 days lie well away from the boundary near 182.6 days, so the first
    // two show a year and the last a time however long the test runs.
    SetMtime(root_ + "/old", now - 2 * 365 * 86400);
    write("seven-months", 5);
    SetMtime(root_ + "/seven-months", now - 213 * 86400);
    write("five-months", 5);
    SetMtime(root_ + "/five-months", now - 150 * 86400);
    // Two names for one inode, so small and hard must each show a link count of 2.
    ASSERT_EQ(link((root_ + "/small").c_str(), (root_ + "/hard").c_str()), 0);
    ASSERT_EQ(mkdir((root_ + "/sub").c_str(), 0750), 0);
    ASSERT_EQ(mkdir((root_ + "/sticky").c_str(), 0777), 0);
    // The mode given to mkdir is cut by the umask, so the exact bits are set afterwards.
    chmod((root_ + "/sticky").c_str(), 01777);
    ASSERT_EQ(symlink("small", (root_ + "/link").c_str()), 0);
    // The target does not exist, which must not matter: the link is read, never followed.
    ASSERT_EQ(symlink("/nowhere/at/all", (root_ + "/dangling").c_str()), 0);
    ASSERT_EQ(mkfifo((root_ + "/pipe").c_str(), 0640), 0);
    int s = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string sp = root_ + "/sock";
    std::snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", sp.c_str());
    // bind creates the socket's node in the directory, and the node stays after the descriptor is
    // closed.
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    close(s);
  }

  // Renders root with settings that mirror the ls call: numeric IDs for -n, widths fitted to the
  // content, link targets, and a total in units of 1024 bytes.
  std::string Ours(const std::string& root) {
    Settings s;
    s.NumericUidGid = true;
    s.AdaptiveColumnsWidth = true;
    s.ReadLinks = true;
    s.PrintTotalSize = true;
    s.BlockSize = 1024;
    FormatterPtr f = CreateFormatterWithSorter(Format::kLong, GetLookupUtilities(), GetFileUtilities(), s,
                                               std::make_shared<CollationAgnosticSorter>())
                         .value;
    ElementList list;
    DIR* d = opendir(root.c_str());
    while (dirent* de = readdir(d)) {
      std::string n = de->d_name;
      // Only these two are skipped, whereas ls without -a hides any name starting with a dot. The
      // fixture must therefore have no dot files, or the line counts would differ.
      if (n == "." || n == "..") continue;
      Result<ElementInfo*> r = f->ProcessElement(std::make_shared<LstatEntry>(root, n), false);
      EXPECT_TRUE(r.ok()) << n << ": " << ErrorText(r.err);
      if (r.ok()) list.push_back(r.value);
    }
    closedir(d);
    // LstatEntry joins directory and name with a slash, so an empty directory and the root without
    // its leading slash give the root path back.
    auto dir = std::make_shared<LstatEntry>("", root.substr(1));
    // Made after the loop because the total sums the list. The extra bytes are 0 since ls does not
    // count the dot entries here either.
    std::string out = f->GetFormattedDirPath(dir, list, 0).value;
    f->AppendElementsOutput(list, &out);
    ReleaseAll(list);
    return out;
  }

  std::string Theirs(const std::string& root) {
    // The root is put between single quotes, so the path must contain none itself.
    std::string cmd = "LC_ALL=C ls -ln --time-style=locale '" + root + "'";
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[4096];
    for (std::size_t n; (n = fread(buf, 1, sizeof(buf), p)) > 0;) out.append(buf, n);
    pclose(p);
    return out;
  }

  // Compares the two listings of root field by field; the size of the
  // entries named in devices is not compared.
  void Compare(const std::string& root, const std::set<std::string>& devices) {
    std::string our_text = Ours(root), their_text = Theirs(root);
    std::vector<std::string> ours = Lines(our_text), theirs = Lines(their_text);
    // Stops here on a mismatch, because the loop indexes both lists with the same i.
    ASSERT_EQ(ours.size(), theirs.size()) << our_text << "---\n" << their_text;
    for (std::size_t i = 0; i < ours.size(); ++i) {
      std::vector<std::string> a = Split(ours[i]), b = Split(theirs[i]);
      if (i == 0) {  // the total line
        EXPECT_EQ(ours[i], theirs[i]);
        continue;
      }
      // Mode, links, owner, group, size and the three parts of the date take tokens 0 to 7, so the
      // name is token 8.
      std::string name = a.size() > 8 ? a[8] : "";
      if (devices.count(name)) {
        // "major, minor" takes two tokens in ls.
        ASSERT_EQ(b.size(), a.size() + 1) << theirs[i];
        // Drops the "major," token and overwrites the minor number with our size, which brings
        // both lines to the same count and makes the size compare equal.
        b.erase(b.begin() + 4);
        b[4] = a[4];
      }
      ASSERT_EQ(a.size(), b.size()) << ours[i] << "\n" << theirs[i];
      // ls marks ACLs and security contexts after the mode text.
      if (b[0].size() == 11 && (b[0].back() == '.' || b[0].back() == '+')) b[0].pop_back();
      const char* field[] = {"mode", "links", "owner", "group", "size", "month", "day", "time or year", "name"};
      // A symlink has tokens 9 and 10, the arrow and the target, beyond the named fields; hence
      // the separate label.
      for (std::size_t k = 0; k < a.size(); ++k) {
        EXPECT_EQ(a[k], b[k]) << (k < 9 ? field[k] : "link target") << " of line " << i << "\n"
                              << ours[i] << "\n"
                              << theirs[i];
      }
      // Without devices the column alignment agrees as well.
      if (devices.empty()) {
        EXPECT_EQ(ours[i], theirs[i]);
      }
    }
  }

  testsupport::TempDir tmp_;
  std::string root_;
};

TEST_F(LongFormatLsTest, MatchesGnuLsFieldByField) {
  MakeFixture();
  // The empty set also turns on the comparison of whole lines, padding included.
  Compare(root_, {});
}

TEST_F(LongFormatLsTest, DevicesDifferOnlyInTheSizeColumn) {
  if (geteuid() != 0) GTEST_SKIP() << "making device nodes needs root";
  ASSERT_EQ(mknod((root_ + "/null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
  ASSERT_EQ(mknod((root_ + "/loop").c_str(), S_IFBLK | 0660, makedev(7, 0)), 0);
  std::ofstream(root_ + "/file") << "abc";
  // Uses a small tree of its own, not MakeFixture. Naming the devices turns off the whole-line
  // comparison, as "major, minor" can change the width of the size column in ls.
  Compare(root_, {"null", "loop"});
}

}  // namespace
}  // namespace xoq::xoqlist::output
