/*
 * Checks how piped bytes are cut into paths, and which descriptors count as a pipe. ReadAll feeds
 * a real pipe and gathers the paths and the tail; the tables then compare them for both
 * terminators, and for lengths around the buffer size. The failure tests use a descriptor opened
 * for writing only and one already closed.
 */
#include "cmd/xoqerase/stdin_paths.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testsupport/fixtures/temp_dir.h"

namespace xoq::xoqerase {
namespace {

using Item = PathReader::Item;

struct Read {
  std::vector<std::string> paths;
  std::string tail;
};

// Everything a reader finds in data (written to a pipe first; the data
// stays below the pipe's capacity).
Read ReadAll(const std::string& data, char terminator) {
  int p[2];
  EXPECT_EQ(pipe(p), 0);
  EXPECT_EQ(write(p[1], data.data(), data.size()), static_cast<ssize_t>(data.size()));
  // Without this close the reader would block for more data instead of seeing the end of input.
  close(p[1]);
  PathReader reader(p[0], terminator);
  Read out;
  std::string path;
  for (;;) {
    Result<Item> item = reader.Next(&path);
    EXPECT_EQ(item.err, nullptr);
    if (item.err || item.value == Item::kEnd) break;
    if (item.value == Item::kTail) {
      out.tail = path;
      // Nothing comes after a tail.
      EXPECT_EQ(reader.Next(&path).value, Item::kEnd);
      break;
    }
    out.paths.push_back(path);
  }
  close(p[0]);
  return out;
}

TEST(PathReaderTest, PathsAreTheBytesBeforeEachTerminator) {
  const std::string nul(1, '\0');
  struct Case {
    std::string data;
    char terminator;
    std::vector<std::string> paths;
    std::string tail;
  };
  // The terminator alone decides the cut: "a\nb" with '\n' gives the path "a" and the tail "b",
  // while with '\0' a newline is part of the path.
  const Case cases[] = {
      {"a\nb c\n", '\n', {"a", "b c"}, ""},
      {"a\n\nb\n", '\n', {"a", "", "b"}, ""},           // an empty line is an empty path
      {"  a \r\n", '\n', {"  a \r"}, ""},               // nothing trimmed
      {"a\nb", '\n', {"a"}, "b"},                        // the tail is apart
      {"", '\n', {}, ""},
      {"x" + nul + "y\n", '\n', {"x" + nul + "y"}, ""},  // a NUL is a byte like any other here
      {"a\nb" + nul + "c" + nul, '\0', {"a\nb", "c"}, ""},
      {"a" + nul + "b\n", '\0', {"a"}, "b\n"},
      {nul + nul, '\0', {"", ""}, ""},
  };
  for (const Case& c : cases) {
    Read r = ReadAll(c.data, c.terminator);
    EXPECT_EQ(r.paths, c.paths) << c.data;
    EXPECT_EQ(r.tail, c.tail) << c.data;
  }
}

TEST(PathReaderTest, PathsLongerThanTheBufferAndSpanningRefills) {
  std::string data;
  std::vector<std::string> want;
  // Lengths around the buffer's, so terminators land on every side of a refill.
  for (size_t len : {PathReader::kBufferSize - 1, PathReader::kBufferSize, PathReader::kBufferSize + 1,
                     size_t{1}, 3 * PathReader::kBufferSize + 7, size_t{0}}) {
    // Each path repeats its own letter, so bytes mixed up between neighbours would show. The first
    // path has 4095 bytes and its terminator is byte 4096, the last of a full buffer; the second
    // has 4096 bytes, so its terminator falls just past the next refill.
    want.push_back(std::string(len, static_cast<char>('a' + want.size())));
    data += want.back() + '\n';
  }
  Read r = ReadAll(data, '\n');
  EXPECT_EQ(r.paths, want);
  EXPECT_EQ(r.tail, "");
}

TEST(PathReaderTest, AReadFailureIsReported) {
  testsupport::TempDir t;
  t.WriteFile("f", "a\n");
  // Opening succeeds, but read on a write-only descriptor fails with EBADF, which is not retried.
  int fd = open(t.Sub("f").c_str(), O_WRONLY);  // not readable
  ASSERT_GE(fd, 0);
  PathReader reader(fd, '\n');
  std::string path;
  Result<Item> item = reader.Next(&path);
  EXPECT_EQ(ErrorText(item.err), "error reading from reader: read /dev/stdin: bad file descriptor");
  close(fd);
}

TEST(PathReaderTest, OnlyANamedPipeCounts) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  EXPECT_TRUE(IsNamedPipe(p[0]).value);
  close(p[0]);
  close(p[1]);
  int null = open("/dev/null", O_RDONLY);
  EXPECT_FALSE(IsNamedPipe(null).value);
  close(null);
  testsupport::TempDir t;
  t.WriteFile("f", "a\n");
  int file = open(t.Sub("f").c_str(), O_RDONLY);
  EXPECT_FALSE(IsNamedPipe(file).value);
  close(file);
  // The number no longer names an open descriptor, so fstat itself fails and the error is returned
  // instead of false.
  Result<bool> closed = IsNamedPipe(file);
  EXPECT_EQ(ErrorText(closed.err), "getting stdin stat: fstat /dev/stdin: bad file descriptor");
}

}  // namespace
}  // namespace xoq::xoqerase
