/*
 * Exercises the shared base without opening an archive: pattern expansion from options and a file,
 * the bounds of the tuning options, and the way the exit status and the not-recoverable mark
 * change. Each test builds its own XoqarcBase, so no status or setting carries over between them.
 */
#include "pkgs/xoqarc/operations/xoqarc_base.h"

#include <gtest/gtest.h>

#include "pkgs/xoqcore/fs/fs_errors.h"
#include "testsupport/fixtures/temp_dir.h"

namespace xoq::xoqarc {
namespace {

TEST(XoqarcBaseTest, ExpandsExcludePatterns) {
  testsupport::TempDir dir;
  // The file holds a padded name, an empty line, a line with only a tab, a name that starts with
  // "/", and a last line without a newline. Only "fromfile" and "last" should survive.
  dir.WriteFile("ex", "  fromfile \n\n\t\n/abs\nlast");
  const std::string file = dir.Sub("ex");
  XoqarcBase b;
  b.ExcludePatterns = {"p", "", "/lead", "trail/", "q*"};
  b.ExcludeFrom = file;
  ASSERT_EQ(b.Prepare(), nullptr);
  // The mark comes from the "" among the option values; the blank lines of the file are dropped
  // before they could set it.
  EXPECT_TRUE(b.EmptyExcludeEncountered);
  // The order is part of the check: option values come before file lines, and each pattern gives
  // its four forms in a fixed order.
  const std::vector<std::string> want = {"p/*",        "*/p/*",        "*/p",        "p",
                                         "q*/*",       "*/q*/*",       "*/q*",       "q*",
                                         "fromfile/*", "*/fromfile/*", "*/fromfile", "fromfile",
                                         "last/*",     "*/last/*",     "*/last",     "last"};
  EXPECT_EQ(b.ExpandedExcludePatterns, want);
  // "*" matches "/" too.
  EXPECT_TRUE(b.IsExcluded("x/y/p/z"));
  EXPECT_TRUE(b.IsExcluded("qqq"));
  // "/lead" was dropped whole, not stripped of its slash, so the bare name does not match.
  EXPECT_FALSE(b.IsExcluded("lead"));
  // Without a wildcard a pattern has to cover a whole component: "p" does not match "pp".
  EXPECT_FALSE(b.IsExcluded("pp"));
}

TEST(XoqarcBaseTest, AnUnreadableExcludeFileEndsWithStatusTwo) {
  XoqarcBase b;
  b.ExcludeFrom = "/nonexistent/exclude-list";
  Error err = b.Prepare();
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(ErrorText(err), "/nonexistent/exclude-list: Cannot open: No such file or directory");
  const auto* rv = As<ReturnValueError>(err);
  ASSERT_NE(rv, nullptr);
  EXPECT_EQ(rv->GetReturnValue(), 2);
}

TEST(XoqarcBaseTest, TuningBoundsInTableOrder) {
  struct Case {
    std::size_t field;
    int64_t value;
    const char* message;  // "" when in bounds
  };
  // The first number is the index into kTuningOptions. Values one past a limit must fail, while
  // 1024 and 1000000, which are limits themselves, must pass.
  const Case cases[] = {
      {0, 0, "invalid value for flag xoq-experimental-xoqarc-batch-size: must be between 1 and 1000000"},
      {1, 1023, "invalid value for flag xoq-experimental-xoqarc-chunk-size: must be between 1024 and 524288"},
      {1, 524289, "invalid value for flag xoq-experimental-xoqarc-chunk-size: must be between 1024 and 524288"},
      {1, 1024, ""},
      {2, 15001, "invalid value for flag xoq-experimental-xoqarc-concurrent-chunk-limit: must be between 1 and 15000"},
      {3, 100000001,
       "invalid value for flag xoq-experimental-xoqarc-data-batch-concurrency: must be between 1 and 100000000"},
      {4, 0, "invalid value for flag xoq-experimental-xoqarc-write-file-concurrency: must be between 1 and 100000000"},
      {5, 1000001, "invalid value for flag xoq-experimental-xoqarc-entry-data-chan-size: must be between 1 and 1000000"},
      {6, -1, "invalid value for flag xoq-experimental-xoqarc-entry-process-concurrency: must be between 1 and 1000000"},
      {7, 1000000, ""},
      {7, 0, "invalid value for flag xoq-experimental-xoqarc-buffer-chunk-concurrency: must be between 1 and 1000000"},
  };
  for (const Case& c : cases) {
    XoqarcBase b;
    *b.TuningField(c.field) = c.value;
    EXPECT_EQ(ErrorText(b.CheckTuningBounds()), c.message) << c.field << " " << c.value;
  }
  // The first out of bounds in table order is the one reported.
  XoqarcBase b;
  // Field 6 is set wrong before field 1, yet field 1 must be reported, so the order of assignment
  // plays no part.
  b.EntryProcessConcurrency = 0;
  b.ChunkSize = 1;
  EXPECT_EQ(ErrorText(b.CheckTuningBounds()),
            "invalid value for flag xoq-experimental-xoqarc-chunk-size: must be between 1024 and 524288");
}

TEST(XoqarcBaseTest, TheStatusOnlyRises) {
  XoqarcBase b;
  b.SetReturnValueFromError(NewError("plain"));
  EXPECT_EQ(b.Context().GetReturnValue(), 1);
  b.SetReturnValueFromError(NewReturnValueError(2, NewError("two")));
  EXPECT_EQ(b.Context().GetReturnValue(), 2);
  // Neither a plain error, which counts as 1 only while the status is 0, nor an explicit 1 may
  // lower the 2 already recorded.
  b.SetReturnValueFromError(NewError("plain"));
  b.SetReturnValueFromError(NewReturnValueError(1, NewError("one")));
  EXPECT_EQ(b.Context().GetReturnValue(), 2);
  EXPECT_FALSE(b.ShouldWriteErrorIsNotRecoverableMessage());
  // NotRecoverable sets the mark and wraps the cause, keeping its text. It does not touch the
  // recorded status; that is left to whoever handles the returned error.
  Error nr = b.NotRecoverable(NewError("cause"));
  EXPECT_TRUE(b.ShouldWriteErrorIsNotRecoverableMessage());
  EXPECT_EQ(ErrorText(nr), "cause");
  EXPECT_EQ(As<ReturnValueError>(nr)->GetReturnValue(), 2);
}

}  // namespace
}  // namespace xoq::xoqarc
