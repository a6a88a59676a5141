#include "pkgs/xoqarc/gzip_writer.h"

#include <gtest/gtest.h>

#include <string>

#include "pkgs/xoqarc/gzip_reader.h"
#include "pkgs/xoqarc/peer_tools_for_test.h"
#include "pkgs/xoqarc/streams_for_test.h"
#include "pkgs/xoqcore/common/task.h"
#include "pkgs/xoqcore/common/wait_group.h"
#include "testsupport/fixtures/temp_dir.h"

namespace xoq::xoqarc {
namespace {

using testing::SampleData;
using testing::StringSink;
using testing::ZlibGunzip;

// Writes data in pieces of the given sizes, cycling, and closes.
std::string Compress(const std::string& data, GzipWriterOptions options, std::size_t piece = 100000) {
  auto sink = std::make_shared<StringSink>();
  GzipWriter w(sink, options);
  for (std::size_t pos = 0; pos < data.size();) {
    std::size_t n = std::min(piece, data.size() - pos);
    Result<std::size_t> r = w.Write(data.data() + pos, n);
    EXPECT_EQ(r.err, nullptr);
    EXPECT_EQ(r.value, n);
    pos += n;
    piece = piece * 7 % 100003 + 1;
  }
  EXPECT_EQ(w.Close(), nullptr);
  return sink->Data();
}

TEST(GzipWriter, OneMemberThatZlibAndOurReaderRead) {
  struct Case {
    std::size_t size, block;
    int threads;
  };
  // Blocks smaller than the 32 KiB dictionary make it span several blocks;
  // sizes on and around block boundaries end with full and empty blocks.
  const Case cases[] = {
      {0, 128 * 1024, 4},  {1, 128 * 1024, 4},           {32767, 32768, 2}, {32768, 32768, 2},       {32769, 32768, 2},
      {131072, 131072, 1}, {5 * 131072 + 17, 131072, 4}, {300000, 1000, 3}, {2000000, 64 * 1024, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "size " << c.size << " block " << c.block << " threads " << c.threads);
    std::string data = SampleData(c.size, static_cast<uint32_t>(c.size));
    std::string gz = Compress(data, {.level = -1, .block_size = c.block, .threads = c.threads});
    ASSERT_GE(gz.size(), 18u);
    EXPECT_EQ(gz.substr(0, 4), std::string("\x1f\x8b\x08\x00", 4));
    std::string back;
    ASSERT_TRUE(ZlibGunzip(gz, &back));
    EXPECT_TRUE(back == data);

    auto reader = NewGzipReader(std::make_shared<testing::StringSource>(gz));
    ASSERT_EQ(reader.err, nullptr);
    std::string ours;
    char buf[70000];
    for (;;) {
      Result<std::size_t> r = reader.value->Read(buf, sizeof buf);
      ours.append(buf, r.value);
      if (r.err) {
        EXPECT_EQ(r.err, kErrEOF);
        break;
      }
    }
    EXPECT_TRUE(ours == data);
    EXPECT_EQ(reader.value->Close(), nullptr);
  }
}

// Each block is primed with the data before it: a pattern repeated across
// many blocks costs its size once, not once per block.
TEST(GzipWriter, BlocksArePrimedWithThePreviousData) {
  std::string pattern = SampleData(20000, 7);
  std::string data;
  while (data.size() < 1000000) data += pattern;
  std::string gz = Compress(data, {.level = -1, .block_size = 64 * 1024, .threads = 4});
  std::string serial = testing::ZlibGzip(data);
  // Unprimed, each of the 16 blocks would hold the pattern once (~10 KB).
  EXPECT_LT(gz.size(), serial.size() + 16 * 100) << "serial " << serial.size();
}

TEST(GzipWriter, OutputPassesGzipAndPigzTests) {
  testsupport::TempDir dir;
  std::string data = SampleData(3000000, 3);
  std::string gz = Compress(data, {.level = -1, .block_size = 128 * 1024, .threads = 4});
  dir.WriteFile("out.gz", gz);
  testsupport::RunResult r = testing::RunTool("gzip", {"-t", dir.Sub("out.gz")});
  EXPECT_EQ(r.status, 0) << r;
  if (testing::HaveTool("pigz")) {
    r = testing::RunTool("pigz", {"-t", dir.Sub("out.gz")});
    EXPECT_EQ(r.status, 0) << r;
  }
  // And gzip restores the data.
  r = testing::RunTool("gzip", {"-dc", dir.Sub("out.gz")}, dir.Sub("back"));
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_TRUE(testsupport::ReadWholeFile(dir.Sub("back")) == data);
}

TEST(GzipWriter, SinkFailureIsReportedAndNothingHangs) {
  auto sink = std::make_shared<StringSink>();
  Error disk = NewError("No space left on device");
  sink->FailAfter(50000, disk);
  GzipWriter w(sink, {.level = -1, .block_size = 16 * 1024, .threads = 2});
  std::string data = SampleData(4000000, 5);
  Error seen;
  for (std::size_t pos = 0; pos < data.size() && !seen; pos += 10000) {
    seen = w.Write(data.data() + pos, 10000).err;
  }
  ASSERT_NE(seen, nullptr);
  EXPECT_EQ(ErrorText(seen).rfind("gzip: ", 0), 0u) << ErrorText(seen);
  EXPECT_TRUE(Is(seen, disk));
  Error closed = w.Close();
  EXPECT_EQ(closed, seen);
  EXPECT_EQ(w.Close(), seen);
}

TEST(GzipWriter, DroppedWithoutCloseStopsItsThreads) {
  auto sink = std::make_shared<StringSink>();
  {
    GzipWriter w(sink, {.level = -1, .block_size = 4096, .threads = 3});
    std::string data = SampleData(100000);
    ASSERT_EQ(w.Write(data.data(), data.size()).err, nullptr);
  }
  std::string back;
  // No trailer: the stream is cut short, never passed off as whole.
  EXPECT_FALSE(ZlibGunzip(sink->Data(), &back) && !sink->Data().empty());
}

// Callers are often pooled tasks; the compression they wait for runs on
// the writer's own threads, so a pool of one thread, held by the caller,
// does not stop it.
TEST(GzipWriter, WorksFromPooledTasksWithThePoolFull) {
  int saved = GetMaxThreads();
  SetMaxThreads(1);
  WaitGroup wg;
  wg.Add(1);
  std::string data = SampleData(1000000, 9);
  std::string out;
  Spawn([&] {
    out = Compress(data, {.level = 1, .block_size = 32 * 1024, .threads = 4});
    wg.Done();
  });
  wg.Wait();
  SetMaxThreads(saved);
  std::string back;
  ASSERT_TRUE(ZlibGunzip(out, &back));
  EXPECT_TRUE(back == data);
}

}  // namespace
}  // namespace xoq::xoqarc
