/*
 * Checks isFileGzip against whole, cut and altered gzip headers and against files that are not
 * gzip, and separates a plain "no" from an error. Files come from an in-memory filesystem, which
 * also counts open sessions and can make an open fail.
 */
#include "pkgs/xoqarc/is_file_gzip.h"

#include <gtest/gtest.h>

#include "pkgs/xoqarc/streams_for_test.h"
#include "pkgs/xoqcore/fs/fs_errors.h"
#include "testsupport/memfs/mem_fs.h"

namespace xoq::xoqarc {
namespace {

TEST(IsFileGzip, ByTheFirstMemberHeader) {
  auto fs = testsupport::MemFs::New();
  std::string gz = testing::ZlibGzip(testing::SampleData(10000));
  // A header with a name, an extra field longer than one read and a header
  // CRC, followed by nothing: only the header is looked at.
  std::string long_header = std::string("\x1f\x8b\x08\x0c\0\0\0\0\0\x03", 10) + std::string("\x10\x27", 2) +
                            std::string(10000, 'e') + "name" + std::string(1, '\0');
  struct Case {
    const char* name;
    std::string data;
    bool gzip;
  };
  // In the long header the length bytes 0x10 0x27, low byte first, give 16 + 39 * 256 = 10000, the
  // number of 'e' bytes that follow. The fixed part of a gzip header is 10 bytes, so a cut at 9
  // leaves it one short.
  const Case cases[] = {
      {"gzip", gz, true},
      {"long header", long_header, true},
      {"plain tar", std::string(1024, '\0'), false},
      {"empty", "", false},
      {"magic only", std::string("\x1f\x8b", 2), false},
      {"header cut short", gz.substr(0, 9), false},
      {"method 7", std::string("\x1f\x8b\x07", 3) + gz.substr(3), false},
  };
  for (const Case& c : cases) {
    fs->AddFile(std::string("/") + c.name, c.data);
    Result<FilePtr> f = fs->GetFile(std::string("/") + c.name);
    ASSERT_EQ(f.err, nullptr);
    Result<bool> r = isFileGzip(f.value);
    EXPECT_EQ(r.err, nullptr) << c.name;
    EXPECT_EQ(r.value, c.gzip) << c.name;
  }
  // The session must be closed whether or not a header was read.
  EXPECT_EQ(fs->counters().open_sessions.load(), 0);
}

TEST(IsFileGzip, AnOpenFailureIsTheOnlyError) {
  auto fs = testsupport::MemFs::New();
  fs->AddFile("/a.tgz", "x");
  testsupport::Fault fault;
  // The filesystem's permission error must come back as the one for a failed open.
  fault.open_err = kErrPermissionDenied;
  fs->SetFault("/a.tgz", fault);
  Result<FilePtr> f = fs->GetFile("/a.tgz");
  ASSERT_EQ(f.err, nullptr);
  Result<bool> r = isFileGzip(f.value);
  EXPECT_EQ(r.err, kErrCannotOpenPermissionDenied);
}

}  // namespace
}  // namespace xoq::xoqarc
