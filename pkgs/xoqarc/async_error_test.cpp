/*
 * Checks that a slot keeps its first failure under concurrent writers, and that unrecoverable
 * errors end the process.
 */
#include "pkgs/xoqarc/async_error.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "pkgs/xoqcore/fs/fs_errors.h"

namespace xoq::xoqarc {
namespace {

TEST(SetAsyncErrTest, FirstFailureWinsAcrossThreads) {
  AsyncErrorSlot slot;
  SetAsyncErr(slot, nullptr);
  EXPECT_FALSE(slot.Get());
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    // One thread reports kErrIO and seven kErrPermissionDenied; either may win, so the check
    // accepts both.
    threads.emplace_back([&slot, i] { SetAsyncErr(slot, i == 0 ? kErrIO : kErrPermissionDenied); });
  }
  for (auto& t : threads) t.join();
  ASSERT_TRUE(slot.Get());
  EXPECT_TRUE(Is(slot.Get(), kErrIO) || Is(slot.Get(), kErrPermissionDenied));
  SetAsyncErr(slot, kErrNotFound);
  EXPECT_FALSE(Is(slot.Get(), kErrNotFound));
}

TEST(SetAsyncErrDeathTest, FullDiskAndFileTooLargeEndTheProcess) {
  // This style runs the test binary afresh for the child instead of continuing from a fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The second error is wrapped, so recognising it requires looking through the wrapping.
  for (const Error& err : {kErrNoSpace, Errorf("write a: {}", Wrap(kErrFileTooLarge))}) {
    EXPECT_EXIT(
        {
          AsyncErrorSlot slot;
          SetAsyncErr(slot, err);
        },
        testing::ExitedWithCode(2), "xoqarc: .*\nxoqarc: Error is not recoverable: exiting now\n");
  }
}

}  // namespace
}  // namespace xoq::xoqarc
