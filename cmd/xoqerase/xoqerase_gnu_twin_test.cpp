// The real xoqerase binary against GNU rm on twin trees: the same tree is
// made twice, each program removes from its own copy with the same
// arguments, and what is left of both copies (and of the folder their
// links point to) must be the same, as must the exit codes and, where the
// texts agree, the messages.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/e2e/e2e_harness.h"

namespace xoq::e2e {
namespace {

// What is left of a tree: relative path -> kind, permissions, size, link
// count and link target (times left out).
using Snapshot = std::map<std::string, std::string>;

void SnapshotInto(const std::string& dir, const std::string& rel, Snapshot* out) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return;
  std::vector<std::string> names;
  while (dirent* e = readdir(d)) {
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
  }
  closedir(d);
  for (const std::string& n : names) {
    const std::string path = dir + "/" + n, r = rel.empty() ? n : rel + "/" + n;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) continue;
    std::ostringstream desc;
    desc << std::oct << (st.st_mode & 07777) << std::dec;
    if (S_ISDIR(st.st_mode)) {
      desc << " dir";
    } else if (S_ISLNK(st.st_mode)) {
      char target[4096];
      ssize_t len = readlink(path.c_str(), target, sizeof target);
      desc << " link " << std::string(target, len > 0 ? static_cast<size_t>(len) : 0);
    } else if (S_ISFIFO(st.st_mode)) {
      desc << " fifo";
    } else {
      desc << " file " << st.st_size << " nlink " << st.st_nlink;
    }
    (*out)[r] = desc.str();
    if (S_ISDIR(st.st_mode)) SnapshotInto(path, r, out);
  }
}

Snapshot TakeSnapshot(const std::string& dir) {
  Snapshot s;
  SnapshotInto(dir, "", &s);
  return s;
}

std::string Describe(const Snapshot& s) {
  std::string out;
  for (const auto& [k, v] : s) out += "  " + k + ": " + v + "\n";
  return out;
}

// Makes a tree below base from white-space separated items:
//   "a/b/"  a directory     "a/f" or "a/f=text"  a regular file
//   "a/l->t" a symbolic link  "a/p|"  a named pipe
//   "a/h=>x" a hard link to base/x
// and "@mode:path" sets the permission bits of an item made earlier.
void Build(const std::string& base, const std::string& spec) {
  std::istringstream in(spec);
  std::string item;
  while (in >> item) {
    size_t at;
    if (item[0] == '@') {
      size_t colon = item.find(':');
      chmod((base + "/" + item.substr(colon + 1)).c_str(), std::stoi(item.substr(1, colon - 1), nullptr, 8));
    } else if ((at = item.find("->")) != std::string::npos) {
      ASSERT_EQ(symlink(item.substr(at + 2).c_str(), (base + "/" + item.substr(0, at)).c_str()), 0) << item;
    } else if ((at = item.find("=>")) != std::string::npos) {
      ASSERT_EQ(link((base + "/" + item.substr(at + 2)).c_str(), (base + "/" + item.substr(0, at)).c_str()), 0) << item;
    } else if (item.back() == '/') {
      ASSERT_TRUE(MakeDir(base + "/" + item.substr(0, item.size() - 1))) << item;
    } else if (item.back() == '|') {
      ASSERT_EQ(mkfifo((base + "/" + item.substr(0, item.size() - 1)).c_str(), 0644), 0) << item;
    } else {
      at = item.find('=');
      ASSERT_TRUE(WriteFile(base + "/" + item.substr(0, at), at == std::string::npos ? "" : item.substr(at + 1)))
          << item;
    }
  }
}

// The messages of a run, with the program's name taken off.
std::multiset<std::string> Messages(const std::string& err, const std::string& prefix) {
  std::multiset<std::string> out;
  for (const std::string& line : Lines(err)) {
    out.insert(line.rfind(prefix, 0) == 0 ? line.substr(prefix.size()) : line);
  }
  return out;
}

// Each twin has a work folder (the programs' working directory) and an
// outside folder its links point into.
constexpr char kTree[] =
    "outside/ outside/file=x outside/other=y outside/dir/ outside/dir/keep=k outside/dir/sub/ outside/dir/sub/z=z "
    "work/ work/t/ work/t/f=1 work/t/p| work/t/empty/ work/t/sub/ work/t/sub/g=22 work/t/sub/deep/ "
    "work/t/sub/deep/h=333 work/t/sub/deep/deeper/ work/t/sub/deep/deeper/i "
    "work/t/lf->../../outside/file work/t/ld->../../outside/dir work/t/dangling->nowhere work/t/self->. "
    "work/t/hard=>outside/other work/t/sub/hard2=>work/t/f work/solo=s work/dlink->t/sub";

struct Case {
  std::vector<std::string> args;
  bool same_messages;  // the texts agree with GNU rm's
  bool verbose_sets;   // compare standard output as sets of lines
};

class XoqeraseVsRm : public ::testing::Test {
 protected:
  void SetUp() override {
    bin_ = BinaryPath("xoqerase");
    ASSERT_EQ(access(bin_.c_str(), X_OK), 0) << bin_;
  }

  void RunTwins(const Case& c, const std::string& tree = kTree, std::optional<uid_t> uid = std::nullopt) {
    const std::string what = Join(c.args, " ");
    TempDir tmp("xoqerase-twins");
    chmod(tmp.path().c_str(), 0755);
    const std::string gnu = tmp / "gnu", xoq = tmp / "xoq";
    ASSERT_TRUE(MakeDir(gnu));
    ASSERT_TRUE(MakeDir(xoq));
    Build(gnu, tree);
    Build(xoq, tree);
    if (uid) {
      ChownTree(gnu, *uid, kUnprivilegedGid);
      ChownTree(xoq, *uid, kUnprivilegedGid);
    }
    ASSERT_EQ(TakeSnapshot(gnu), TakeSnapshot(xoq));
    RunOptions o;
    o.args = c.args;
    o.uid = uid;
    o.cwd = gnu + "/work";
    RunResult rm = RunProgram("rm", o);
    o.cwd = xoq + "/work";
    RunResult mine = RunProgram(bin_, o);
    ASSERT_NE(rm.status, 125) << "could not drop to the test user";
    Snapshot left_rm = TakeSnapshot(gnu), left_mine = TakeSnapshot(xoq);
    EXPECT_EQ(left_mine, left_rm) << what << "\nrm left:\n" << Describe(left_rm) << "xoqerase left:\n"
                                  << Describe(left_mine) << "xoqerase said:\n" << mine.err;
    EXPECT_EQ(mine.status, rm.status) << what << "\nrm: " << rm.err << "xoqerase: " << mine.err;
    if (c.same_messages) {
      EXPECT_EQ(Messages(mine.err, "xoqerase: "), Messages(rm.err, "rm: ")) << what;
    }
    if (c.verbose_sets) {
      EXPECT_EQ(LineSet(mine.out), LineSet(rm.out)) << what;
    } else {
      EXPECT_EQ(mine.out, "") << what;
    }
  }

  std::string bin_;
};

TEST_F(XoqeraseVsRm, LeavesWhatRmLeaves) {
  const Case cases[] = {
      // Links are removed, never followed; a hard link's other name stays.
      {{"-r", "t"}, true, false},
      {{"-R", "t/"}, true, false},
      {{"-rf", "./t", "solo"}, true, false},
      {{"-rv", "t"}, true, true},
      {{"-v", "solo", "t/f", "t/lf", "t/ld", "t/p", "t/dangling", "t/hard", "dlink"}, true, true},
      {{"-d", "t/empty", "solo"}, true, false},
      {{"-dv", "t/sub/deep/deeper", "t/empty"}, true, true},
      {{"-d", "t"}, true, false},  // not empty
      {{"-rd", "t/sub"}, true, false},
      // The trailing-slash link: the target is emptied, the link and the
      // target stay (the message lacks the program's name).
      {{"-r", "t/ld/"}, false, false},
      {{"-rf", "t/ld/"}, true, false},
      {{"-r", "t/ld"}, true, false},
      {{"-r", "dlink/"}, false, false},
      // Operands that are not there, with and without -f.
      {{"missing", "solo"}, true, false},
      {{"t/f/x"}, true, false},
      {{"-f", "missing", "t/f/x", "solo"}, true, false},
      {{"-r", "t/."}, true, false},
      {{"-r", "t/sub/..", "solo"}, true, false},
      // A directory without -r or -d (its message is the task's).
      {{"t", "solo"}, false, false},
  };
  for (const Case& c : cases) RunTwins(c);
}

TEST_F(XoqeraseVsRm, AsAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make the tree for another user";
  // A write-protected directory: each of its entries is refused once, its
  // subdirectory's contents go, and the directories above stay silent.
  // An unreadable, write-protected one as a whole, and a read-only file
  // inside a writable directory (removed: only the directory's bits count).
  const std::string tree = std::string(kTree) +
                           " work/u/ work/u/locked/ work/u/locked/a work/u/locked/b work/u/locked/inner/ "
                           "work/u/locked/inner/c work/u/free/ work/u/free/d work/u/ro=1 @444:work/u/ro "
                           "work/u/closed/ work/u/closed/e @500:work/u/closed @555:work/u/locked";
  RunTwins({{"-r", "u"}, true, false}, tree, kUnprivilegedUid);
  RunTwins({{"-rf", "u/locked", "u/free"}, true, false}, tree, kUnprivilegedUid);
  RunTwins({{"u/locked/a", "u/ro"}, true, false}, tree, kUnprivilegedUid);
}

}  // namespace
}  // namespace xoq::e2e
