/*
 * Checks that an archive lists the same whichever way its bytes arrive: from a file in a MemFs,
 * read ahead or through one buffer, or from a plain stream, each with or without gzip. A test
 * builds an archive in memory, opens it with one of the two functions under test and walks it or
 * reads a few bytes. Failures are expected at different moments: some when opening, others only at
 * the first read or during the walk. The open-session counter of the MemFs shows whether a session
 * was let go.
 */
#include "pkgs/xoqarc/archive_input.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "pkgs/xoqarc/archive_for_test.h"
#include "pkgs/xoqarc/reader_errors.h"
#include "pkgs/xoqarc/streams_for_test.h"
#include "pkgs/xoqcore/common/os_error.h"
#include "pkgs/xoqcore/fs/fs_errors.h"
#include "testsupport/fixtures/error_matchers.h"
#include "testsupport/memfs/mem_fs.h"

namespace xoq::xoqarc {
namespace {

using tartest::EndOfArchive;
using tartest::File;
using tartest::WalkArchive;

// The first member's 5000 bytes span several of the 1024-byte chunks used below, and its data is
// padded to 5120, so b's header starts at 512 + 5120 = 5632. A lost or repeated chunk would move
// that header and break the walk.
std::string Archive() { return File("a", std::string(5000, 'a')) + File("b", "bravo") + EndOfArchive(); }

FilePtr Put(testsupport::MemFs& fs, const std::string& path, const std::string& data) {
  fs.AddFile(path, data);
  return fs.GetFile(path).value;
}

// Gives "name:bytes" for each entry, the bytes being those the walk delivered. A walk error fails
// the test, but the entries found before it are still returned for comparison.
std::vector<std::string> Listed(ReaderForwardSeeker& s, bool read_data = true) {
  tartest::ReadOptions o;
  o.read_data = read_data;
  tartest::WalkOutcome w = WalkArchive(s, o);
  EXPECT_EQ(w.err, nullptr) << ErrorText(w.err);
  std::vector<std::string> names;
  for (const auto& e : w.entries) names.push_back(e.name + ":" + std::to_string(e.data.size()));
  return names;
}

// A file reads the same through the read-ahead and through the buffer,
// plain or gzipped (found by its header, or asked for with -z).
TEST(ArchiveInputTest, ReadsAFilePlainOrGzipped) {
  auto fs = testsupport::MemFs::New();
  FilePtr plain = Put(*fs, "/plain.tar", Archive());
  FilePtr gz = Put(*fs, "/a.tar.gz", testing::ZlibGzip(Archive()));
  const std::vector<std::string> want = {"a:5000", "b:5"};
  for (bool read_ahead : {true, false}) {
    // The gzip file runs twice: without compress it must be recognised by its header, with
    // compress it goes to the decompressor on request.
    for (const auto& [file, compress] : std::vector<std::pair<FilePtr, bool>>{{plain, false}, {gz, false}, {gz, true}}) {
      SCOPED_TRACE(::testing::Message() << file->Path() << " -z " << compress << " read-ahead " << read_ahead);
      auto s = GetReaderForwardSeekerFromFile(file, compress, 1024, 4, read_ahead);
      XOQ_ASSERT_OK(s.err);
      EXPECT_EQ(Listed(*s.value), want);
      XOQ_EXPECT_OK(s.value->Close());
    }
  }
  // Six readers were opened, three cases in two modes, and each Close must have reached its
  // session.
  EXPECT_EQ(fs->counters().open_sessions.load(), 0);
}

// With -z on a file that is no gzip, the decompressor's error is returned.
TEST(ArchiveInputTest, DashZOnAPlainFileFailsWithAGzipError) {
  auto fs = testsupport::MemFs::New();
  FilePtr plain = Put(*fs, "/plain.tar", Archive());
  // The gzip reader takes its header while opening, so the error comes from this call and not from
  // a later Read.
  auto s = GetReaderForwardSeekerFromFile(plain, true, 1024, 4, false);
  ASSERT_NE(s.err, nullptr);
  // rfind with position 0 can match only at the start, so this checks that the message begins with
  // "gzip".
  EXPECT_EQ(ErrorText(s.err).rfind("gzip", 0), 0u) << ErrorText(s.err);
  // No reader came back that the caller could close, so the failing call itself has to release the
  // session.
  EXPECT_EQ(fs->counters().open_sessions.load(), 0);
}

// A plain file that begins with a valid gzip member header is read as gzip.
TEST(ArchiveInputTest, AGzipHeaderAtTheStartMeansGzip) {
  auto fs = testsupport::MemFs::New();
  // The length 10 is needed because the literal holds zero bytes; without it the string would end
  // after three. The flags byte is zero, so no optional fields follow and the header is complete.
  std::string fake = std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10) + Archive();
  FilePtr f = Put(*fs, "/fake.tar", fake);
  auto s = GetReaderForwardSeekerFromFile(f, false, 1024, 4, false);
  // Opening succeeds because the header alone is valid. The failure waits until the tar bytes are
  // inflated: 'a' (0x61) announces a stored block, and the zero bytes after it give a length and a
  // complement that do not match.
  XOQ_ASSERT_OK(s.err);
  char block[512];
  EXPECT_NE(readFull(*s.value, block, 512).err, nullptr);
  s.value->Close();
}

// Zero bytes hold no gzip header, yet opening must succeed with compress set; the end of input
// shows at the first Read, for a file in both modes and for a stream.
TEST(ArchiveInputTest, AnEmptyCompressedInputReadsAsEmpty) {
  auto fs = testsupport::MemFs::New();
  FilePtr f = Put(*fs, "/empty", "");
  for (bool read_ahead : {true, false}) {
    auto s = GetReaderForwardSeekerFromFile(f, true, 1024, 4, read_ahead);
    XOQ_ASSERT_OK(s.err);
    char c;
    EXPECT_TRUE(Is(s.value->Read(&c, 1).err, kErrEOF));
    s.value->Close();
  }
  auto st = GetReaderForwardSeekerFromReaderCloser(std::make_shared<testing::StringSource>(""), true);
  XOQ_ASSERT_OK(st.err);
  char c;
  EXPECT_TRUE(Is(st.value->Read(&c, 1).err, kErrEOF));
}

TEST(ArchiveInputTest, AnUnreadableFileIsCannotOpen) {
  auto fs = testsupport::MemFs::New();
  FilePtr f = Put(*fs, "/locked.tar", Archive());
  testsupport::Fault fault;
  // The fault makes the open itself fail, so both modes must turn it into the "Cannot open" error
  // before a reader exists.
  fault.open_err = kErrPermissionDenied;
  fs->SetFault("/locked.tar", fault);
  for (bool read_ahead : {true, false}) {
    auto s = GetReaderForwardSeekerFromFile(f, false, 1024, 4, read_ahead);
    EXPECT_TRUE(Is(s.err, kErrCannotOpenPermissionDenied)) << ErrorText(s.err);
  }
}

// A list of an archive file that is cut inside a member's data reports it:
// the skip does not pass the end of the file unnoticed.
TEST(ArchiveInputTest, ASkipPastTheEndOfAFileIsCutShort) {
  auto fs = testsupport::MemFs::New();
  std::string cut = File("a", "a") + File("big", std::string(100000, 'b'));
  // Keeps all of "a" (512 header + 512 padded data), the header of "big" and 5000 of its 100000
  // data bytes.
  cut.resize(1024 + 512 + 5000);
  FilePtr f = Put(*fs, "/cut.tar", cut);
  for (bool read_ahead : {true, false}) {
    auto s = GetReaderForwardSeekerFromFile(f, false, 1024, 4, read_ahead);
    XOQ_ASSERT_OK(s.err);
    tartest::ReadOptions o;
    // Without reading data the walk has to skip 100000 bytes where 5000 remain. A file offset can
    // be moved past the end without an error, so the reader has to notice the shortfall itself.
    o.read_data = false;
    tartest::WalkOutcome w = WalkArchive(*s.value, o);
    EXPECT_TRUE(Is(w.err, ErrUnexpectedEOF)) << ErrorText(w.err);
    s.value->Close();
  }
}

// Standard input is never probed: gzip data on it without -z is not tar.
TEST(ArchiveInputTest, StandardInputIsNotProbedForGzip) {
  auto gz = std::make_shared<testing::StringSource>(testing::ZlibGzip(Archive()), 300);
  auto s = GetReaderForwardSeekerFromReaderCloser(gz, false);
  XOQ_ASSERT_OK(s.err);
  tartest::WalkOutcome w = WalkArchive(*s.value);
  EXPECT_NE(w.err, nullptr);
  EXPECT_TRUE(w.entries.empty());
  // The first source has been partly consumed by the failed walk, so the second attempt starts
  // from a fresh one.
  auto again = std::make_shared<testing::StringSource>(testing::ZlibGzip(Archive()), 300);
  s = GetReaderForwardSeekerFromReaderCloser(again, true);
  XOQ_ASSERT_OK(s.err);
  EXPECT_EQ(Listed(*s.value), (std::vector<std::string>{"a:5000", "b:5"}));
  s.value->Close();
  // Closing the outer reader must pass through the gzip layer to the source.
  EXPECT_TRUE(again->closed.load());
}

TEST(ArchiveInputTest, StandardInputReadsAPipeInLargePieces) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const std::string archive = Archive();
  // Nothing reads yet, so the whole archive has to fit in the pipe's buffer or this write would
  // block for good. Closing the write end afterwards is what lets the reader see an end of input.
  ASSERT_EQ(::write(fds[1], archive.data(), archive.size()), static_cast<ssize_t>(archive.size()));
  ::close(fds[1]);
  auto s = GetReaderForwardSeekerFromReaderCloser(NewStdinReadCloser(fds[0]), false);
  XOQ_ASSERT_OK(s.err);
  EXPECT_EQ(Listed(*s.value), (std::vector<std::string>{"a:5000", "b:5"}));
  // Leaves fds[0] open, so the test still owns the descriptor and closes it itself.
  s.value->Close();
  ::close(fds[0]);
}

// Large members on a pipe are skipped inside the kernel; what follows them
// is read as it is written.
TEST(ArchiveInputTest, StandardInputSkipsLargeMembersOfAPipe) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // Over 8 MiB, far more than a pipe holds, so a separate thread has to write while the walk
  // reads. The one-byte members right after the big ones are found only if each skip ends exactly
  // at the next header.
  const std::string archive = File("big", std::string(5 << 20, 'b')) + File("after", "x") +
                              File("big2", std::string(3 << 20, 'c')) + File("last", "y") + EndOfArchive();
  std::thread writer([&] {
    std::size_t at = 0;
    while (at < archive.size()) {
      // 100000 is no multiple of 512, so headers and block ends fall in the middle of writes.
      ssize_t n = ::write(fds[1], archive.data() + at, std::min<std::size_t>(100000, archive.size() - at));
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    ::close(fds[1]);
  });
  auto s = GetReaderForwardSeekerFromReaderCloser(NewStdinReadCloser(fds[0]), false);
  XOQ_ASSERT_OK(s.err);
  tartest::ReadOptions o;
  o.read_data = false;
  tartest::WalkOutcome w = WalkArchive(*s.value, o);
  // The thread uses archive and fds by reference, so it has to end before they go out of scope.
  writer.join();
  XOQ_EXPECT_OK(w.err);
  std::vector<std::string> names;
  for (const auto& e : w.entries) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"big", "after", "big2", "last"}));
  s.value->Close();
  ::close(fds[0]);
}

}  // namespace
}  // namespace xoq::xoqarc
