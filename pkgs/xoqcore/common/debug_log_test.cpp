/*
 * Exercises the debug log's process-wide destination: a file, standard error or nowhere. The file
 * tests open a log in a temporary directory, write through Log or Logf, discard the destination,
 * then read the file back and check its lines. Since the destination is shared state, the fixture
 * discards it after each of its tests. Fatal ends the process, so it is checked in a death test's
 * child.
 */
#include "pkgs/xoqcore/common/debug_log.h"

#include <gtest/gtest.h>

#include "testsupport/fixtures/temp_dir.h"
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace xoq {
namespace {

class DebugLogTest : public ::testing::Test {
 protected:
  void TearDown() override { debuglog::Discard(); }
  static std::string Read(const std::string& path) { return testsupport::ReadWholeFile(path); }

  testsupport::TempDir tmp_;
  // Initialised from tmp_, so it must stay declared after it.
  const std::string dir_ = tmp_.path();
};

TEST_F(DebugLogTest, ConcurrentWritersWriteWholeLines) {
  const std::string path = dir_ + "/log";
  ASSERT_EQ(debuglog::OpenFile(path), nullptr);
  constexpr int kThreads = 8, kLines = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      const std::string pad(200, static_cast<char>('a' + t));
      for (int i = 0; i < kLines; ++i) debuglog::Logf("t{} i{} {}", t, i, pad);
    });
  }
  for (auto& th : threads) th.join();
  // Every writer has been joined by now. The line logged after this must not reach the file, where
  // it would fail the pattern below.
  debuglog::Discard();
  debuglog::Log("not written");
  std::istringstream in(Read(path));
  // Group 3 takes one pad letter and \3{199} repeats it, so exactly 200 equal letters must end the
  // line; text mixed in from another thread breaks the match.
  const std::regex line_re(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} t(\d) i(\d+) ([a-h])\3{199}$)");
  std::set<std::string> seen;
  int count = 0;
  for (std::string line; std::getline(in, line); ++count) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, line_re)) << "torn line: " << line.substr(0, 80);
    // The pad letter must belong to the thread number on the same line: t2 goes with 'c'.
    EXPECT_EQ(m[3].str()[0], static_cast<char>('a' + std::stoi(m[1].str())));
    seen.insert(m[1].str() + "/" + m[2].str());
  }
  EXPECT_EQ(count, kThreads * kLines);
  // The count alone would miss one line lost and another written twice; 4000 distinct thread/index
  // pairs rule that out.
  EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kLines));
}

TEST_F(DebugLogTest, AppendsAndKeepsTheOldDestinationOnFailure) {
  const std::string path = dir_ + "/log";
  ASSERT_EQ(debuglog::OpenFile(path), nullptr);
  debuglog::Log("one");
  ASSERT_EQ(debuglog::OpenFile(path), nullptr);  // reopened: appends
  debuglog::Log("two\n");
  Error err = debuglog::OpenFile(dir_ + "/missing/log");
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Message(), "open " + dir_ + "/missing/log: no such file or directory");
  debuglog::Log("three");  // still the first file
  EXPECT_TRUE(debuglog::Enabled());
  debuglog::Discard();
  EXPECT_FALSE(debuglog::Enabled());
  const std::string text = Read(path);
  // Three messages give three newlines, although "two\n" brought its own: Log doesn't add a second
  // one.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);
  EXPECT_NE(text.find(" one\n"), std::string::npos);
  EXPECT_NE(text.find(" two\n"), std::string::npos);
  EXPECT_NE(text.find(" three\n"), std::string::npos);
  EXPECT_EQ(debuglog::OpenFile(""), nullptr);  // empty: nowhere
  EXPECT_FALSE(debuglog::Enabled());
}

TEST(DebugLogDeathTest, FatalLogsAndExitsWithOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  debuglog::ToStderr();
  EXPECT_EXIT(debuglog::Fatal("error: Mount /m was unmounted, exiting."), testing::ExitedWithCode(1),
              "error: Mount /m was unmounted, exiting.");
}

}  // namespace
}  // namespace xoq
