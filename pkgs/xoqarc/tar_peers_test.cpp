// Our header codecs against GNU tar and bsdtar, both ways:
//   - archives the peers make, in every format they write, of a tree with a
//     hard link, a symbolic link, a 120-byte name, times before 1970 and
//     after 2242 and a uid above the octal range, read by our codecs, match
//     GNU tar's own listing (tar -tv --numeric-owner) field by field;
//   - archives made of our serialized headers are listed by both peers
//     without a warning, and GNU tar lists (and extracts) what we meant.
// GNU tar is the oracle for times before 1970 with a fraction, which
// bsdtar 3.6.2 writes one second off.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include "pkgs/xoqarc/extended_payload.h"
#include "pkgs/xoqarc/header_builder.h"
#include "pkgs/xoqarc/header_serializer.h"
#include "pkgs/xoqarc/pax_serializer.h"
#include "pkgs/xoqarc/peer_tools_for_test.h"
#include "pkgs/xoqarc/streams_for_test.h"
#include "pkgs/xoqarc/tar_numbers.h"
#include "pkgs/xoqarc/ustar_block.h"
#include "pkgs/xoqarc/ustar_header.h"
#include "pkgs/xoqarc/ustar_serializer.h"
#include "pkgs/xoqcore/common/debug_log.h"
#include "testsupport/fixtures/temp_dir.h"

namespace xoq::xoqarc {
namespace {

using testing::RunTool;

constexpr Timespec k1960{-315619200, 500000000};  // 1960-01-01 00:00:00.5 UTC
constexpr Timespec k2300{10413792000, 0};         // 2300-01-01 00:00:00 UTC

uint64_t Padded(uint64_t n) { return (n + 511) / 512 * 512; }

// The members of an archive as our codecs read them: each block decoded,
// extended headers laid over the next entry, data skipped. Entries whose
// data is stored (regular files, and GNU dump directories, whose data is
// the list of their names) skip it; links, devices and directories have
// none, whatever their size field says.
std::vector<std::shared_ptr<headerInternal>> ReadArchive(const std::string& tar) {
  std::vector<std::shared_ptr<headerInternal>> out;
  paxRecordMap global, entry;
  std::size_t at = 0;
  while (at + 512 <= tar.size()) {
    std::string_view block(tar.data() + at, 512);
    if (block.find_first_not_of('\0') == std::string_view::npos) break;
    Result<std::shared_ptr<UstarHeader>> h = NewUstarHeader(block);
    EXPECT_EQ(h.err, nullptr) << "block at " << at;
    if (h.err) return out;
    at += 512;
    TypeFlag raw = h.value->RawType();
    if (raw == 'x' || raw == 'g' || raw == 'L' || raw == 'K') {
      uint64_t size = h.value->Size();
      Result<paxRecordMap> records = parseExtendedPayload(raw, std::string_view(tar).substr(at, size));
      EXPECT_EQ(records.err, nullptr) << ErrorText(records.err);
      for (auto& [k, v] : records.value) (raw == 'g' ? global : entry)[k] = v;
      at += Padded(size);
      continue;
    }
    auto header = headerBuilder{entry, global}.getHeader(*h.value);
    entry.clear();
    bool data = raw != '1' && raw != '2' && raw != '3' && raw != '4' && raw != '5' && raw != '6';
    if (data) at += Padded(header->size);
    out.push_back(header);
  }
  return out;
}

// One line of GNU tar's verbose listing.
struct Listing {
  std::string mode, owner, size, date, time, name, link;
  std::string Text() const { return mode + " " + owner + " " + size + " " + date + " " + time + " " + name + link; }
};

std::vector<Listing> GnuList(const std::string& archive, std::string* stderr_text = nullptr, int* status = nullptr) {
  testsupport::RunResult r = RunTool("tar", {"-tv", "--numeric-owner", "--full-time", "-f", archive}, "", {"TZ=UTC"});
  if (status) *status = r.status;
  if (stderr_text) *stderr_text = r.err;
  const std::string& out = r.out;
  std::vector<Listing> lines;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    Listing l;
    f >> l.mode >> l.owner >> l.size >> l.date >> l.time;
    std::string rest;
    std::getline(f, rest);
    rest = rest.substr(rest.find_first_not_of(' '));
    for (const char* sep : {" -> ", " link to "}) {
      std::size_t p = rest.find(sep);
      if (p != std::string::npos) {
        l.link = rest.substr(p);
        rest = rest.substr(0, p);
      }
    }
    l.name = rest;
    lines.push_back(l);
  }
  return lines;
}

// Our header as GNU tar lists it.
Listing AsGnuLists(const headerInternal& h) {
  Listing l;
  char kind = '-';
  switch (h.typeflag) {
    case TypeDir:
      kind = 'd';
      break;
    case TypeSymLink:
      kind = 'l';
      break;
    case TypeLink:
      kind = 'h';
      break;
    case TypeChar:
      kind = 'c';
      break;
    case TypeBlock:
      kind = 'b';
      break;
    case TypeFifo:
      kind = 'p';
      break;
    default:
      break;
  }
  uint32_t m = static_cast<uint32_t>(h.mode);
  std::string perm = "rwxrwxrwx";
  for (int i = 0; i < 9; ++i) {
    if (!(m & (0400u >> i))) perm[i] = '-';
  }
  auto special = [&](int at, bool on, char lower, char upper) {
    if (on) perm[at] = perm[at] == '-' ? upper : lower;
  };
  special(2, m & mode::kSetuid, 's', 'S');
  special(5, m & mode::kSetgid, 's', 'S');
  special(8, m & mode::kSticky, 't', 'T');
  l.mode = kind + perm;
  l.owner = std::to_string(h.uid) + "/" + std::to_string(h.gid);
  l.size = h.typeflag == TypeChar || h.typeflag == TypeBlock
               ? std::to_string(h.devmajor) + "," + std::to_string(h.devminor)
               : std::to_string(h.size);
  // GNU tar shows a time before 1970 with a fraction as its seconds rounded
  // toward zero, then the fraction of its magnitude: -1.5 as 1969-12-31
  // 23:59:59.5 and, for 1960-01-01 00:00:00.5 (-315619199.5), 00:00:01.5.
  int64_t sec = h.modTime.sec;
  int64_t frac = h.modTime.nsec;
  if (sec < 0 && frac > 0) {
    sec += 1;
    frac = 1000000000 - frac;
  }
  time_t t = static_cast<time_t>(sec);
  struct tm tm;
  gmtime_r(&t, &tm);
  char buf[64];
  strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  l.date = buf;
  strftime(buf, sizeof buf, "%H:%M:%S", &tm);
  l.time = buf;
  if (frac != 0) {
    std::string f = fmt::format("{:09d}", frac);
    while (f.back() == '0') f.pop_back();
    l.time += "." + f;
  }
  l.name = h.name;
  if (h.typeflag == TypeSymLink) l.link = " -> " + h.linkname;
  if (h.typeflag == TypeLink) l.link = " link to " + h.linkname;
  return l;
}

void ExpectSameListing(const std::vector<std::shared_ptr<headerInternal>>& ours, const std::vector<Listing>& gnu) {
  ASSERT_EQ(ours.size(), gnu.size());
  for (std::size_t i = 0; i < gnu.size(); ++i) {
    Listing o = AsGnuLists(*ours[i]);
    const Listing& g = gnu[i];
    SCOPED_TRACE(g.Text());
    EXPECT_EQ(o.mode, g.mode);
    EXPECT_EQ(o.owner, g.owner);
    EXPECT_EQ(o.size, g.size);
    EXPECT_EQ(o.date, g.date);
    EXPECT_EQ(o.time, g.time);
    EXPECT_EQ(o.name, g.name);
    EXPECT_EQ(o.link, g.link);
  }
}

void SetTime(const std::string& path, Timespec t) {
  struct timespec ts[2] = {{t.sec, t.nsec}, {t.sec, t.nsec}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), ts, AT_SYMLINK_NOFOLLOW), 0) << path;
}

class PeerArchives : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::HaveTool("tar") || !testing::HaveTool("bsdtar")) GTEST_SKIP() << "GNU tar and bsdtar are needed";
    debuglog::Discard();
  }
  testsupport::TempDir dir_;
};

TEST_F(PeerArchives, OurReadingMatchesGnuTarsListing) {
  std::string tree = dir_.Sub("tree");
  dir_.MakeDir("tree");
  dir_.MakeDir("tree/d");
  std::string n60(60, 'n'), m57(57, 'm');
  dir_.MakeDir("tree/d/" + n60);
  dir_.WriteFile("tree/f", "hello");
  dir_.WriteFile("tree/d/" + n60 + "/" + m57, "120-byte name");  // "d/" + 60 + "/" + 57
  ASSERT_EQ(link(dir_.Sub("tree/f").c_str(), dir_.Sub("tree/d/hard").c_str()), 0);
  ASSERT_EQ(symlink("f", dir_.Sub("tree/sym").c_str()), 0);
  dir_.WriteFile("tree/old", "1960", 04755);
  SetTime(dir_.Sub("tree/old"), k1960);
  dir_.WriteFile("tree/new", "2300");
  SetTime(dir_.Sub("tree/new"), k2300);
  dir_.WriteFile("tree/big", "uid");
  bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown(dir_.Sub("tree/big").c_str(), 4000000000u, 4000000001u), 0);
  }

  const std::vector<std::string> members = {"f", "d", "sym", "old", "new", "big"};
  struct Maker {
    const char* name;
    std::vector<std::string> command;  // the tool and its options; the archive follows
  };
  const Maker makers[] = {
      {"gnu", {"tar", "--format=gnu", "-cf"}}, {"oldgnu", {"tar", "--format=oldgnu", "-cf"}},
      {"pax", {"tar", "--format=pax", "-cf"}}, {"ustar", {"tar", "--format=ustar", "-cf"}},
      {"v7", {"tar", "--format=v7", "-cf"}},   {"incremental", {"tar", "-g", dir_.Sub("snapshot"), "-cf"}},
      {"bsdtar", {"bsdtar", "-cf"}},           {"bsdtar-pax", {"bsdtar", "--format", "pax", "-cf"}},
  };
  for (const Maker& m : makers) {
    SCOPED_TRACE(m.name);
    std::string archive = dir_.Sub(std::string(m.name) + ".tar");
    std::vector<std::string> args(m.command.begin() + 1, m.command.end());
    args.push_back(archive);
    args.push_back("-C");
    args.push_back(tree);
    args.insert(args.end(), members.begin(), members.end());
    // The narrow formats refuse some members (with a status of 2); the
    // archive holds the others.
    RunTool(m.command[0], args);
    std::vector<Listing> gnu = GnuList(archive);
    ASSERT_GE(gnu.size(), 5u);
    auto ours = ReadArchive(testsupport::ReadWholeFile(archive));
    ExpectSameListing(ours, gnu);
    // The members the format can hold have their exact values.
    for (const auto& h : ours) {
      if (h->name == "big" && root) {
        EXPECT_EQ(h->uid, 4000000000u);
      }
      if (h->name == "new") {
        EXPECT_EQ(h->modTime.sec, k2300.sec);
      }
      if (h->name == "old" && m.name == std::string("pax")) {
        EXPECT_EQ(h->modTime, k1960);
      }
      if (h->name == "old") {
        EXPECT_EQ(h->mode, 0755u | mode::kSetuid);
      }
    }
  }
}

// The headers of a small archive, with data and end blocks of zeros.
std::string Archive(HeaderSerializerFactory& factory, const std::vector<headerInternal>& headers) {
  std::string tar;
  for (const headerInternal& h : headers) {
    auto s = factory.CreateHeaderSerializer(h);
    EXPECT_EQ(s->Prepare(), nullptr) << h.name;
    std::string blocks = s->Serialize();
    tar += blocks;
    tar += std::string(Padded(s->GetFileSize()), '\0');
    EXPECT_EQ(blocks.size() + Padded(s->GetFileSize()), s->GetEntrySize()) << h.name;
  }
  return tar + std::string(1024, '\0');
}

headerInternal Entry(std::string name, TypeFlag type, uint64_t mode_bits, uint64_t size = 0) {
  headerInternal h;
  h.name = std::move(name);
  h.typeflag = type;
  h.mode = mode_bits;
  h.size = size;
  h.uid = 1000;
  h.gid = 100;
  h.uname = "user";
  h.gname = "group";
  h.modTime = {1700000000, 0};
  h.aTime = {1700000001, 250000000};
  h.cTime = {1700000002, 0};
  return h;
}

std::vector<headerInternal> CommonEntries() {
  std::vector<headerInternal> v;
  v.push_back(Entry("dir/", TypeDir, 0755));
  v.push_back(Entry("dir/file", TypeReg, 04755, 5));
  headerInternal hard = Entry("dir/hard", TypeReg, 0644, 5);
  hard.MakeLink("dir/file");
  v.push_back(hard);
  headerInternal sym = Entry("sym", TypeSymLink, 0777);
  sym.linkname = "dir/file";
  v.push_back(sym);
  v.push_back(Entry("tmp/", TypeDir, 01777));
  v.push_back(Entry("cdev", TypeChar, 0620));
  v.push_back(Entry("bdev", TypeBlock, 0660));
  v.push_back(Entry("fifo", TypeFifo, 02644));
  v.push_back(Entry("d/" + std::string(60, 'n') + "/" + std::string(57, 'm'), TypeReg, 0600, 700));
  return v;
}

// What GNU tar reads for a header we wrote: the header itself, but for what
// the format says is not stored.
headerInternal AsWritten(headerInternal h) {
  if (h.typeflag != TypeReg) h.size = 0;
  // Tar's mode bits as the mode word a reader gives.
  uint64_t m = h.mode;
  h.mode =
      (m & 0777) | (m & 04000 ? mode::kSetuid : 0) | (m & 02000 ? mode::kSetgid : 0) | (m & 01000 ? mode::kSticky : 0);
  return h;
}

void ExpectPeersList(const std::string& archive, const std::vector<headerInternal>& headers) {
  std::string err;
  int status = -1;
  std::vector<Listing> gnu = GnuList(archive, &err, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(err, "");
  std::vector<std::shared_ptr<headerInternal>> meant;
  for (const headerInternal& h : headers) meant.push_back(std::make_shared<headerInternal>(AsWritten(h)));
  ExpectSameListing(meant, gnu);

  testsupport::RunResult verbose = RunTool("bsdtar", {"-tvf", archive});
  EXPECT_EQ(verbose.status, 0);
  EXPECT_EQ(verbose.err, "");
  testsupport::RunResult names = RunTool("bsdtar", {"-tf", archive});
  EXPECT_EQ(names.status, 0);
  std::string want;
  for (const headerInternal& h : headers) want += h.name + "\n";
  EXPECT_EQ(names.out, want);
}

TEST_F(PeerArchives, BothPeersListOurUstarArchives) {
  auto factory = HeaderSerializerFactoryFromFormat(TarFormat::kUstar);
  std::vector<headerInternal> headers = CommonEntries();
  dir_.WriteFile("ustar.tar", Archive(*factory, headers));
  ExpectPeersList(dir_.Sub("ustar.tar"), headers);
}

TEST_F(PeerArchives, BothPeersListOurPaxArchives) {
  headerSerializerFactoryPax factory("00042", [] { return int64_t{1700000100}; });
  std::vector<headerInternal> headers = CommonEntries();
  headers[1].modTime = {1700000000, 123456789};
  headers.push_back(Entry("long/" + std::string(295, 'p'), TypeReg, 0644, 3));
  headerInternal longlink = Entry("longlink", TypeSymLink, 0777);
  longlink.linkname = std::string(150, 't');
  headers.push_back(longlink);
  headerInternal uname = Entry("uname", TypeReg, 0644);
  uname.uname = std::string(40, 'u');
  uname.gname = std::string(33, 'g');
  headers.push_back(uname);
  headerInternal big = Entry("big", TypeReg, 0644, 1);
  big.uid = 4000000000;
  big.gid = 4000000001;
  headers.push_back(big);
  headerInternal old = Entry("old", TypeReg, 0644, 4);
  old.modTime = k1960;
  old.aTime = {-1, 0};
  old.cTime = {-2, 500000000};
  headers.push_back(old);
  headerInternal future = Entry("new", TypeReg, 0644, 4);
  future.modTime = k2300;
  headers.push_back(future);
  dir_.WriteFile("pax.tar", Archive(factory, headers));
  ExpectPeersList(dir_.Sub("pax.tar"), headers);

  // GNU tar restores the times the records hold, before 1970 and after 2242.
  dir_.MakeDir("out");
  testsupport::RunResult x = RunTool("tar", {"-xf", dir_.Sub("pax.tar"), "-C", dir_.Sub("out"), "old", "new"});
  ASSERT_EQ(x.status, 0) << x;
  struct stat st;
  ASSERT_EQ(stat(dir_.Sub("out/old").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, k1960.sec);
  EXPECT_EQ(st.st_mtim.tv_nsec, k1960.nsec);
  ASSERT_EQ(stat(dir_.Sub("out/new").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, k2300.sec);
  EXPECT_EQ(st.st_size, 4);
}

}  // namespace
}  // namespace xoq::xoqarc
