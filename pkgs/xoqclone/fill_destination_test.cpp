/*
 * Drives FillDestinationFile over small source and destination trees and checks the error text,
 * the printed lines, the two result flags and the entry left on the destination side. One table of
 * cases runs on both the OS backend and the in-memory file system, so a row may expect only what
 * both give. Separate tests cover what the table does not look at: the first permission bits of a
 * copy, the kind of a wrapped creation failure, and the return of the semaphore unit. Trees are
 * built anew for each row and each test, so no state passes between them.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "pkgs/xoqclone/clone_test_util.h"
#include "pkgs/xoqclone/copy_modes.h"
#include "pkgs/xoqclone/xoqclone_file.h"
#include "pkgs/xoqcore/common/semaphore.h"
#include "pkgs/xoqcore/frame/process_setup.h"
#include "pkgs/xoqcore/fs/fs_errors.h"
#include "pkgs/xoqcore/local/stat_attrs.h"

namespace xoq::xoqclone {
namespace {

using clonetest::LocalTrees;
using clonetest::MemTrees;
using clonetest::Outcome;
using clonetest::Trees;

// Bits, so that one row can ask for both refusals: kSrcUnreadable | kDstUnwritable is 3, and
// RunCases tests each bit on its own.
enum Refuse : int {
  kNone = 0,
  kDstUnwritable = 1,
  kSrcUnreadable = 2,
};

// One row: the trees to build, the options of the call and the expected results. Trees and
// want_dst share one notation: "f=data" is a file with its content, "d/" a directory, "l->f" a
// link with its target and "p|" a named pipe. In the expected texts, S/ and D/ mark paths that
// went through the print-path records, while the placeholders mark a plain Path().
struct Case {
  const char* label;
  std::string src_tree;
  std::string dst_tree;
  std::string entry;  // the source entry, copied under its own name
  bool force;
  int refuse;
  bool hard_link;  // dst/<entry> is another name of src/<entry>
  // "{src}" and "{dst}" stand for the roots as the backend gives them.
  std::string want_err;
  std::string want_out;
  // The expected DstCreated. It is false for links even when one was made, because fillSymlink
  // does not set the flag.
  bool want_created;
  std::string want_dst;  // the destination entry as a description item
};

// Puts the real roots into an expected text. The search starts again from the front after each
// replacement, so a root must not itself contain its placeholder, or the loop would not end.
std::string Fill(std::string s, const Trees& t) {
  for (auto [key, value] : {std::pair<std::string, std::string>{"{src}", t.SrcRoot()}, {"{dst}", t.DstRoot()}}) {
    for (std::size_t p; (p = s.find(key)) != std::string::npos;) s.replace(p, key.size(), value);
  }
  return s;
}

// The call makes or empties a copy but moves no data, so a success over "f=data" leaves "f=",
// while a refused call must leave the old "f=old". Verbose is on for every row, yet a new regular
// file prints nothing: fillRegularFile prints only the removal.
const Case kCases[] = {
    {"new file", "f=data", "", "f", false, kNone, false, "", "", true, "f="},
    {"writable file truncated", "f=data", "f=old", "f", false, kNone, false, "", "", false, "f="},
    {"unwritable file without force", "f=data", "f=old", "f", false, kDstUnwritable, false,
     "cannot create regular file 'D/f': File exists", "", false, "f=old"},
    {"unwritable file with force", "f=data", "f=old", "f", true, kDstUnwritable, false, "", "removed 'D/f'\n", true,
     "f="},
    {"file over a directory", "f=data", "f/", "f", true, kNone, false,
     "cannot overwrite directory '{dst}/f' with non-directory", "", false, "f/"},
    // The copy's name is another name of the source: truncating it would
    // lose the data.
    {"hard link of the source", "f=data", "", "f", true, kNone, true, "'S/f' and 'D/f' are the same file", "", false,
     "f=data"},
    // The old copy stays when the source cannot be read.
    {"unreadable source over a writable file", "f=data", "f=old", "f", false, kSrcUnreadable, false,
     "xcfile open: {src}/f, Permission denied", "", false, "f=old"},
    {"unreadable source over an unwritable file with force", "f=data", "f=old", "f", true,
     kSrcUnreadable | kDstUnwritable, false, "xcfile open: {src}/f, Permission denied", "", false, "f=old"},
    {"new directory", "d/", "", "d", false, kNone, false, "", "'S/d' -> 'D/d'\n", true, "d/"},
    {"existing directory reused", "d/", "d/", "d", false, kNone, false, "", "", false, "d/"},
    {"directory over a file", "d/", "d=x", "d", true, kNone, false,
     "cannot overwrite non-directory '{dst}/d' with directory", "", false, "d=x"},
    {"new link", "f=data l->f", "", "l", false, kNone, false, "", "'S/l' -> 'D/l'\n", false, "l->f"},
    {"link over a file", "l->f", "l=x", "l", false, kNone, false, "", "removed 'D/l'\n'S/l' -> 'D/l'\n", false, "l->f"},
    {"link over a link", "l->f", "l->zz", "l", false, kNone, false, "", "removed 'D/l'\n'S/l' -> 'D/l'\n", false,
     "l->f"},
    {"link over a directory", "l->f", "l/", "l", true, kNone, false,
     "cannot overwrite directory '{dst}/l' with non-directory", "", false, "l/"},
    {"named pipe", "p|", "", "p", false, kNone, false, "fill file: unsupported file type {src}/p : 6", "", false, ""},
};

void RunCases(const std::function<std::unique_ptr<Trees>()>& make) {
  for (const Case& c : kCases) {
    std::unique_ptr<Trees> t = make();
    SCOPED_TRACE(t->Name() + ": " + c.label);
    t->Add(t->SrcRoot(), c.src_tree);
    t->Add(t->DstRoot(), c.dst_tree);
    // Runs after the trees are built, and needs the entry's name to be free on the destination
    // side, so such a row has an empty dst_tree.
    if (c.hard_link) t->HardLink(t->Src(c.entry), t->Dst(c.entry));
    // The refusals come last because they act on entries that must already exist.
    if (c.refuse & kDstUnwritable) t->MakeUnwritable(t->Dst(c.entry));
    if (c.refuse & kSrcUnreadable) t->MakeUnreadable(t->Src(c.entry));
    XoqCloneFilePtr xc = clonetest::TopLevel(*t, c.entry);
    AttributesBuilder setter;
    // Permission bits do not hold back a privileged process, so on a backend that needs it the
    // rows with a refusal make the call without privileges.
    Outcome o = clonetest::RunMaybeUnprivileged(c.refuse != kNone && t->NeedsUnprivileged(), [&] {
      testsupport::OutputCapture cap;
      Error err = xc->FillDestinationFile(c.entry, setter, true, c.force, nullptr);
      cap.Stop();
      return Outcome{ErrorText(err), cap.Out(), xc->DstCreated, xc->ShouldProcessSubdirectories};
    });
    EXPECT_EQ(o.err, Fill(c.want_err, *t));
    EXPECT_EQ(o.out, c.want_out);
    EXPECT_EQ(o.created, c.want_created);
    // The flag is set on success for files and links as well as directories, so it must be true
    // exactly when the row expects no error.
    EXPECT_EQ(o.descend, c.want_err.empty());
    // Checked for failed rows too: this is what shows that a refused copy did not cost the old
    // entry.
    EXPECT_EQ(t->Describe(t->DstRoot(), c.entry), c.want_dst);
  }
}

TEST(FillDestinationTest, CasesOnTheOsBackend) {
  RunCases([] { return std::make_unique<LocalTrees>(); });
}

TEST(FillDestinationTest, CasesOnTheInMemoryFileSystem) {
  RunCases([] { return std::make_unique<MemTrees>(); });
}

// Copies start with their default mode (files) or their temporary mode
// (directories), both with owner write, whatever the umask gives.
TEST(FillDestinationTest, NewCopiesStartWithTheirFirstModes) {
  LocalTrees t;
  t.Add(t.SrcRoot(), "d/ f=x");
  t.SetPerm(t.Src("d"), 02750);
  // The source has no owner write (0551), so the 0200 expected on the copy cannot have been taken
  // over from it.
  t.SetPerm(t.Src("f"), 04551);
  AttributesBuilder setter;
  for (const char* name : {"d", "f"}) {
    XoqCloneFilePtr xc = clonetest::TopLevel(t, name);
    ASSERT_EQ(xc->FillDestinationFile(name, setter, false, false, nullptr), nullptr) << name;
  }
  // Read from the process rather than assumed, so the expected modes hold under whatever umask the
  // test runs with.
  const uint32_t umask = ProcessUmask();
  EXPECT_EQ(t.Perm(t.DstRoot(), "d"),
            local::OsPermissionsFromModeWord(NewDirTempMode(mode::kDir | mode::kSetgid | 0750, umask) | 0200));
  EXPECT_EQ(t.Perm(t.DstRoot(), "f"),
            local::OsPermissionsFromModeWord(NewlyCopiedMode(mode::kSetuid | 0551, false, umask) | 0200));
  // The mask 06000 picks setuid (04000) and setgid (02000). The directory's 02750 keeps its setgid
  // bit, while the file's 04551 loses setuid.
  EXPECT_EQ(t.Perm(t.DstRoot(), "d") & 06000, 02000u);
  EXPECT_EQ(t.Perm(t.DstRoot(), "f") & 06000, 0u);
}

// A creation that fails for another reason keeps the backend's failure for
// identity tests; a removed entry stays removed when it cannot be made
// again.
TEST(FillDestinationTest, CreationFailuresKeepTheirKind) {
  LocalTrees t;
  t.Add(t.SrcRoot(), "d/ f=x l->f");
  t.Add(t.DstRoot(), "gone/");
  auto src = clonetest::PrintAs("S", t.SrcRoot());
  auto dst = clonetest::PrintAs("D", t.DstRoot());
  XoqCloneFilePtr anchor = NewAnchorXoqCloneFile(t.Get(t.DstRoot(), "gone"), src, dst);
  // The anchor took hold of the directory while it still existed. Removing it now leaves a record
  // with a stale parent, so each creation below fails with a reason other than "File exists" and
  // no lookup of an old entry is tried.
  ASSERT_EQ(::rmdir(t.Dst("gone").c_str()), 0);
  AttributesBuilder setter;
  // One entry of each supported kind, so that all three private fill methods meet the failure.
  const struct {
    const char* entry;
    const char* want;
  } cases[] = {
      {"f", "cannot create regular file 'D/gone/f': No such file or directory"},
      {"d", "cannot create directory 'D/gone/d': No such file or directory"},
      {"l", "cannot create symbolic link 'D/gone/l': No such file or directory"},
  };
  for (const auto& c : cases) {
    XoqCloneFilePtr xc = NewSourceXoqCloneFile(t.Get(t.SrcRoot(), c.entry), anchor, false, src, dst);
    Error err = xc->FillDestinationFile(c.entry, setter, false, false, nullptr);
    EXPECT_EQ(ErrorText(err), c.want);
    // The text alone would not prove this: Is must still find the backend's failure inside the
    // wrapped error.
    EXPECT_TRUE(Is(err, kErrNotFound)) << c.entry;
    EXPECT_FALSE(xc->ShouldProcessSubdirectories);
  }
}

// The creation unit is held around regular files only and always comes
// back.
TEST(FillDestinationTest, CreationSemaphoreUnitComesBack) {
  MemTrees t;
  t.Add(t.SrcRoot(), "f=x g=y d/");
  // A directory stands where the file g would go, so g fails and the release after a failed fill
  // is exercised as well.
  t.Add(t.DstRoot(), "g/");
  // With a single unit, one not given back after f would leave g waiting in Acquire.
  Semaphore sem(1);
  AttributesBuilder setter;
  for (const char* name : {"f", "g", "d"}) {
    XoqCloneFilePtr xc = clonetest::TopLevel(t, name);
    Error err = xc->FillDestinationFile(name, setter, false, false, &sem);
    EXPECT_EQ(err == nullptr, std::string(name) != "g") << name;
    EXPECT_EQ(sem.Available(), 1) << name;
  }
  // A regular file waits for the unit; a directory does not need it.
  sem.Acquire(1);
  XoqCloneFilePtr dir = clonetest::TopLevel(t, "d");
  // The test itself holds the only unit here, so this call would never return if directories took
  // one. The name d2 is new, so a directory is really made rather than the earlier d reused.
  EXPECT_EQ(dir->FillDestinationFile("d2", setter, false, false, &sem), nullptr);
  sem.Release(1);
}

}  // namespace
}  // namespace xoq::xoqclone
