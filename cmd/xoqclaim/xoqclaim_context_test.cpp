// The command object on an in-memory tree: what is read and changed below
// an operand's root, special directories, and failures of single entries,
// with the walk's batches on many tasks at once.
#include "cmd/xoqclaim/xoqclaim_context.h"

#include <gtest/gtest.h>

#include <map>

#include "pkgs/xoqcore/fs/fs_errors.h"
#include "pkgs/xoqcore/walk/walker.h"
#include "testsupport/memfs/mem_fs.h"

namespace xoq::xoqclaim {
namespace {

IdLookups FakeDatabases() {
  IdLookups l;
  l.users = [](const std::string& n) -> std::optional<std::string> {
    if (n == "alice") return "1001";
    if (n == "root") return "0";
    return std::nullopt;
  };
  l.groups = [](const std::string& n) -> std::optional<std::string> {
    if (n == "staff") return "50";
    return std::nullopt;
  };
  return l;
}

struct Fixture {
  explicit Fixture(const std::vector<std::string>& args) : ctx(NewCommandContext()), claim(ctx, FakeDatabases()) {
    claim.RegisterFlags(flags);
    ctx->SetupCommonFlags(&flags);
    EXPECT_EQ(flags.ParseArgs(args), nullptr);
    EXPECT_EQ(claim.ParseArgs(flags.Operands()), nullptr);
    // Small batches and few slots: many batch tasks, and a walk that must
    // still finish.
    ctx->SetBatchSize(7);
    ctx->SetMaxConcurrentBatches(3);
    ctx->SetMaxConcurrentDirs(4);
    SetWalkerInlineBatchNanos(0);
  }
  ~Fixture() { SetWalkerInlineBatchNanos(kDefaultInlineBatchNanos); }

  std::string Owner(const std::string& path) {
    Result<FilePtr> f = fs->GetFile(path);
    if (f.err) return "missing";
    Result<AttributesPtr> a = f.value->Attributes();
    return a.err ? "unreadable" : a.value->UID() + ":" + a.value->GID();
  }
  Error Run() {
    Result<FilePtr> root = fs->GetFile("/");
    EXPECT_EQ(root.err, nullptr);
    return claim.ProcessRoot(root.value);
  }

  std::shared_ptr<testsupport::MemFs> fs = testsupport::MemFs::New();
  std::shared_ptr<CommandContext> ctx;
  XoqclaimContext claim;
  cmdline::FlagSet flags{"xoqclaim"};
};

TEST(XoqclaimContextTest, EveryEntryChangedAndAttributesReadOnlyWhenNeeded) {
  Fixture x({"-R", "alice:staff", "/"});
  const uint64_t made = x.fs->AddTree("/", 120, 3, 11);
  x.fs->Add("l->nowhere p|");
  ASSERT_EQ(x.Run(), nullptr);
  EXPECT_EQ(x.ctx->GetReturnValue(), 0);
  // Only the root's attributes were read (to see it is a directory).
  EXPECT_EQ(x.fs->counters().attributes.load(), 1);
  int checked = 0;
  std::vector<std::string> todo{"/"};
  while (!todo.empty()) {
    std::string p = todo.back();
    todo.pop_back();
    EXPECT_EQ(x.Owner(p), "1001:50") << p;
    ++checked;
    Result<FilePtr> f = x.fs->GetFile(p);
    if (f.value->Type() != XOQType::kDirectory) continue;
    Result<ReadDirIterPtr> it = f.value->ReadDirectory();
    while (it.value->HasNext()) {
      for (const FilePtr& c : it.value->Next(100).files) todo.push_back(c->Path());
    }
  }
  EXPECT_EQ(checked, static_cast<int>(made) + 3);  // the root, the link and the pipe
}

TEST(XoqclaimContextTest, FromReadsEachEntryAndChangesOnlyMatches) {
  Fixture x({"-R", "--from=root", "alice", "/"});
  x.fs->Add("a/b/f a/g c/h");
  x.fs->SetOwner("/a/g", "7", "0");
  x.fs->SetOwner("/c", "7", "0");
  ASSERT_EQ(x.Run(), nullptr);
  EXPECT_EQ(x.Owner("/a/b/f"), "1001:0");
  EXPECT_EQ(x.Owner("/a/g"), "7:0");
  EXPECT_EQ(x.Owner("/c"), "7:0");
  EXPECT_EQ(x.Owner("/c/h"), "1001:0");  // a directory not matching is still walked
}

TEST(XoqclaimContextTest, SpecialDirectoriesWhileChecking) {
  for (bool checking : {true, false}) {
    SCOPED_TRACE(checking ? "checking" : "not checking");
    Fixture x({"-R", "alice", "/"});
    x.fs->Add("snap/inner a/snap/f a/b/f x");
    x.ctx->SetSpecialDirPaths({"/snap"});
    x.ctx->SetCheckSpecialDirs(checking);
    ASSERT_EQ(x.Run(), nullptr);
    // Neither changed nor walked while checking.
    EXPECT_EQ(x.Owner("/snap"), checking ? "0:0" : "1001:0");
    EXPECT_EQ(x.Owner("/snap/inner"), checking ? "0:0" : "1001:0");
    // Only the listed path is special, not a name like it elsewhere.
    EXPECT_EQ(x.Owner("/a/snap"), "1001:0");
    EXPECT_EQ(x.Owner("/a/snap/f"), "1001:0");
    EXPECT_EQ(x.Owner("/"), "1001:0");
  }
}

TEST(XoqclaimContextTest, AnEntryThatFailsIsReportedAndTheWalkGoesOn) {
  Fixture x({"-R", "-c", "alice", "/"});
  x.fs->Add("a/bad a/good b/f");
  testsupport::Fault f;
  f.attr_err = kErrIO;
  x.fs->SetFault("/a/bad", f);
  ASSERT_EQ(x.Run(), nullptr);
  EXPECT_EQ(x.ctx->GetReturnValue(), 1);
  EXPECT_EQ(x.Owner("/a/good"), "1001:0");
  EXPECT_EQ(x.Owner("/b/f"), "1001:0");
  EXPECT_EQ(ErrorText(x.claim.ApplyOwner(x.fs->GetFile("/a/bad").value)),
            "error getting attributes for path /a/bad: I/O error");
}

TEST(XoqclaimContextTest, ReadableOwnership) {
  Fixture plain({"-v", "alice", "/"});
  EXPECT_EQ(plain.claim.ResolveToPrettyString("0", "0"), "root");
  EXPECT_EQ(plain.claim.ResolveToPrettyString("3999999991", "0"), "3999999991");
  Fixture both({"-v", "alice:", "/"});
  EXPECT_EQ(both.claim.ResolveToPrettyString("0", "3999999991"), "root:3999999991");
}

}  // namespace
}  // namespace xoq::xoqclaim
