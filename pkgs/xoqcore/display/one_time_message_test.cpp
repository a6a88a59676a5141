/*
 * Checks that a text reaches the sink once per stream, from one thread and from several, by
 * collecting the sink's calls in a Capture.
 */
#include "pkgs/xoqcore/display/one_time_message.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace xoq {
namespace {

// The sink holds a pointer to this object, so the Capture must outlive the message record that
// uses it. The mutex is needed because the record calls its sink outside its own lock.
struct Capture {
  std::mutex mu;
  std::vector<std::pair<int, std::string>> lines;
  MessageSink Sink() {
    return [this](int stream, std::string_view text) {
      std::lock_guard<std::mutex> lock(mu);
      lines.emplace_back(stream, std::string(text));
    };
  }
};

TEST(OneTimeMessageTest, EachTextOncePerStream) {
  Capture cap;
  oneTimeMessageImpl m(cap.Sink());
  m.Fprintf(2, "Removing leading '{}' from member names\n", "/");
  m.Fprintf(2, "Removing leading '{}' from member names\n", "/");
  m.Fprintf(2, "Removing leading '{}' from member names\n", "../");
  m.Fprintf(1, "Removing leading '{}' from member names\n", "/");
  m.Print(1, "no newline");
  m.Print(1, "no newline");
  const std::vector<std::pair<int, std::string>> want = {
      {2, "Removing leading '/' from member names\n"},
      {2, "Removing leading '../' from member names\n"},
      {1, "Removing leading '/' from member names\n"},
      {1, "no newline"},
  };
  EXPECT_EQ(cap.lines, want);
  // Panic ends the process, so the call runs in a child process of the death test.
  EXPECT_DEATH(m.Print(3, "x"), "unsupported writer");
}

TEST(OneTimeMessageTest, ConcurrentCallersPrintOnce) {
  Capture cap;
  oneTimeMessageImpl m(cap.Sink());
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      // 2 and 25 share no factor, so i gives 50 pairs of stream and text, each twice per thread: i
      // = 3 and i = 53 repeat one.
      for (int i = 0; i < 100; ++i) m.Fprintf(1 + i % 2, "message {}\n", i % 25);
    });
  }
  for (auto& th : threads) th.join();
  std::map<std::pair<int, std::string>, int> counts;
  for (const auto& l : cap.lines) ++counts[l];
  EXPECT_EQ(counts.size(), 50u);  // 25 texts, each on both streams
  for (const auto& [key, n] : counts) EXPECT_EQ(n, 1) << key.second;
}

TEST(OneTimeMessageTest, ProcessWideRecordIsShared) {
  EXPECT_EQ(GetOneTimeMessage().get(), GetOneTimeMessage().get());
}

}  // namespace
}  // namespace xoq
