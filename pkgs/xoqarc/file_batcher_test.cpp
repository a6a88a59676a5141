// The batched writer over the in-memory file system: the layout of
// entries in batch buffers, the order of writes and of finalizations, and
// every failure it reports (open, read, shrink, close, change, sink), and
// batch buffers handed over to a sink that takes them.
#include "pkgs/xoqarc/file_batcher.h"

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "pkgs/xoqarc/header_from_file.h"
#include "pkgs/xoqarc/writer_at_async.h"
#include "pkgs/xoqcore/common/task.h"
#include "pkgs/xoqcore/common/wait_group.h"
#include "pkgs/xoqcore/fs/cached_file_decorator.h"
#include "pkgs/xoqcore/fs/fs_errors.h"
#include "testsupport/memfs/mem_fs.h"

namespace xoq::xoqarc {
namespace {

using testsupport::Fault;
using testsupport::MemFs;

// A sink that keeps the bytes and logs each write beside the batcher's
// callbacks, so a test sees their order.
class LoggingSink final : public Writer {
 public:
  Result<std::size_t> Write(const char* buf, std::size_t len) override {
    std::lock_guard<std::mutex> lock(mu);
    if (fail) {
      log.push_back("write failed");
      return {0, NewError("disk on fire")};
    }
    bytes.append(buf, len);
    log.push_back("write " + std::to_string(len));
    return len;
  }
  void Note(std::string s) {
    std::lock_guard<std::mutex> lock(mu);
    log.push_back(std::move(s));
  }
  std::mutex mu;
  std::string bytes;
  std::vector<std::string> log;
  bool fail = false;
};

struct BatcherRun {
  std::shared_ptr<LoggingSink> sink = std::make_shared<LoggingSink>();
  std::shared_ptr<MemFs> fs = MemFs::New();
  std::shared_ptr<Semaphore> throttle;
  std::shared_ptr<FileBatcher> batcher;

  explicit BatcherRun(int64_t batch_size = 1024, int64_t batches = 3, int64_t queue = 2, int64_t units = 4)
      : throttle(std::make_shared<Semaphore>(units)) {
    batcher = NewFileBatcher(
        sink, [this](const std::string& p) { sink->Note("final " + p); },
        [this](const Error& e) {
          const auto* rv = As<ReturnValueError>(e);
          sink->Note(std::to_string(rv ? rv->GetReturnValue() : -1) + " " + ErrorText(e));
        },
        throttle, queue, batches, batch_size);
    batcher->StartLoops();
  }

  std::unique_ptr<HeaderSerializer> Serializer(const std::string& path, TarFormat format = TarFormat::kUstar) {
    FilePtr f = fs->GetFile(path).value;
    Result<std::shared_ptr<headerInternal>> h = HeaderFromFile(f, path.substr(1), true);
    EXPECT_EQ(ErrorText(h.err), "");
    std::unique_ptr<HeaderSerializer> s = HeaderSerializerFactoryFromFormat(format)->CreateHeaderSerializer(*h.value);
    EXPECT_EQ(ErrorText(s->Prepare()), "");
    return s;
  }
  void Enqueue(const std::string& path, std::unique_ptr<HeaderSerializer> s = nullptr, PreparedSource p = {}) {
    if (!s) s = Serializer(path);
    batcher->EnqueueFile(fs->GetFile(path).value, std::move(s), path.substr(1), std::move(p));
  }
  std::vector<std::string> Finish() {
    batcher->Finish();
    return sink->log;
  }
};

std::string Data(std::size_t n) {
  std::string d(n, '\0');
  for (std::size_t i = 0; i < n; ++i) d[i] = static_cast<char>('a' + i % 26);
  return d;
}

TEST(FileBatcher, PiecesNeverSpanBatchesAndFilesAreFinalizedWithTheirLastDataByte) {
  // 1024-byte batches: a 3000-byte file takes its header (512), pieces of
  // 512, 1024, 1024 and 440 bytes in four batches, then 72 bytes of padding.
  BatcherRun r;
  r.fs->AddFile("/f", Data(3000));
  std::unique_ptr<HeaderSerializer> s = r.Serializer("/f");
  const std::string header = s->Serialize();
  r.Enqueue("/f", std::move(s));
  EXPECT_EQ(r.Finish(), (std::vector<std::string>{"write 1024", "write 1024", "write 1024", "write 512", "final f"}));
  EXPECT_EQ(r.sink->bytes, header + Data(3000) + std::string(72, '\0'));
}

TEST(FileBatcher, DataEndingAtABatchEndIsFinalizedWithThatBatchAndItsPaddingGoesToTheNext) {
  BatcherRun r;
  r.fs->AddFile("/a", Data(512 + 100));  // header 512 + 512 data fill batch 1
  r.fs->AddFile("/b", Data(1024 - 512 - 100 + 512));
  r.Enqueue("/a");
  r.Enqueue("/b");
  // a: header and 512 data bytes fill batch 1; its last 100 bytes open batch
  // 2 with 412 bytes of padding; b's header and 412 bytes fill... spelled:
  std::vector<std::string> log = r.Finish();
  EXPECT_EQ(log, (std::vector<std::string>{"write 1024", "write 1024", "final a", "write 1024", "final b"}));
  EXPECT_EQ(r.sink->bytes.size(), 3072u);
}

TEST(FileBatcher, AnEmptyFileIsFinalizedWhenItsHeaderIsLaidOutBeforeEarlierDataIsWritten) {
  BatcherRun r(1024, /*batches=*/20, /*queue=*/2, /*units=*/20);
  r.fs->AddFile("/big", Data(5000));
  // Slow reads keep the first batch from being written meanwhile.
  r.fs->SetFault("/big", Fault{.data_delay_us = 50000});
  r.fs->AddFile("/empty", "");
  r.fs->AddDir("/dir");
  r.Enqueue("/big");
  r.Enqueue("/empty");
  r.Enqueue("/dir");
  std::vector<std::string> log = r.Finish();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.front(), "final empty") << testing::PrintToString(log);
  EXPECT_NE(std::find(log.begin(), log.end(), "final dir"), log.end());
  EXPECT_EQ(r.sink->bytes.size(), 512u + 5120 + 512 + 512);
}

// One failure each: what the handler is told, and what takes the file's
// data area in the archive.
struct FailureCase {
  const char* name;
  std::function<void(BatcherRun&)> fault;  // applied after the header is made
  std::string want;                 // the handler's line ("" none)
  bool finalized;
  std::string data;                 // the data area's first bytes
};

TEST(FileBatcher, FailuresGoToTheHandlerAndTheFileKeepsItsPlace) {
  const std::string d = Data(2000);
  const std::vector<FailureCase> cases = {
      {"open fails", [](BatcherRun& r) { r.fs->SetFault("/f", Fault{.open_err = kErrPermissionDenied}); },
       "2 f: Cannot open: Permission denied", false, std::string(2000, '\0')},
      {"read fails part-way", [](BatcherRun& r) { r.fs->SetFault("/f", Fault{.data_err = kErrIO, .data_fail_at = 1024}); },
       "2 f: I/O error", false, ""},
      {"file shrank",
       [](BatcherRun& r) { r.fs->Modify("/f", [](MemFs::Node& n) { n.data.resize(1500); }); },
       "2 f: File shrank by 500 bytes; padding with zeros", false, Data(1500) + std::string(500, '\0')},
      {"close fails", [](BatcherRun& r) { r.fs->SetFault("/f", Fault{.close_err = kErrIO}); },
       "2 f: cannot close: I/O error", false, d},
      {"changed while read",
       [](BatcherRun& r) { r.fs->Modify("/f", [](MemFs::Node& n) { n.ctime.nsec += 1; }); },
       "1 f: file changed as we read it", true, d},
      {"no failure", [](BatcherRun&) {}, "", true, d},
  };
  for (const FailureCase& c : cases) {
    BatcherRun r;
    r.fs->AddFile("/f", d);
    std::unique_ptr<HeaderSerializer> s = r.Serializer("/f");
    c.fault(r);
    r.Enqueue("/f", std::move(s));
    std::vector<std::string> log = r.Finish();
    std::vector<std::string> reports;
    bool finalized = false;
    for (const std::string& l : log) {
      if (l == "final f") finalized = true;
      if (l[0] == '1' || l[0] == '2') reports.push_back(l);
    }
    EXPECT_EQ(reports, c.want.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.want}) << c.name;
    EXPECT_EQ(finalized, c.finalized) << c.name;
    ASSERT_EQ(r.sink->bytes.size(), 512u + 2048u) << c.name;
    EXPECT_EQ(r.sink->bytes.substr(512, c.data.size()), c.data) << c.name;
    EXPECT_EQ(r.sink->bytes.substr(512 + 2000), std::string(48, '\0')) << c.name;
  }
}

TEST(FileBatcher, RunsLaidOutByTheEnqueuerKeepTheirPlaceAndReportTheirFailuresInOrder) {
  // A run (a clean file, one that shrank, one whose read fails, one whose
  // close fails, one changed while read, a directory), a file the writer
  // reads itself, then a second run: the archive holds them in that order,
  // and each failure is reported once the batch holding it is written.
  BatcherRun r(/*batch_size=*/1024, /*batches=*/4, /*queue=*/2, /*units=*/4);
  for (const char* p : {"/s", "/t", "/u", "/v", "/w", "/x"}) r.fs->AddFile(p, Data(700));
  r.fs->AddFile("/big", Data(3000));
  r.fs->AddDir("/d");
  std::vector<std::unique_ptr<HeaderSerializer>> ss;
  for (const char* p : {"/s", "/t", "/u", "/v", "/w", "/d", "/big", "/x"}) ss.push_back(r.Serializer(p));
  r.fs->Modify("/t", [](MemFs::Node& n) { n.data.resize(600); });
  r.fs->SetFault("/u", Fault{.data_err = kErrIO});
  r.fs->SetFault("/v", Fault{.close_err = kErrIO});
  r.fs->Modify("/w", [](MemFs::Node& n) { n.ctime.nsec += 1; });

  std::vector<EnqueuedFile> items;
  std::unique_ptr<PreparedEntries> run = r.batcher->NewPreparedEntries();
  const char* names[] = {"/s", "/t", "/u", "/v", "/w"};
  for (int i = 0; i < 5; ++i) {
    FilePtr f = r.fs->GetFile(names[i]).value;
    run->AddSmallFile(*ss[static_cast<std::size_t>(i)], *f, *f->Open(XOQFlag::kRead).value, names[i] + 1);
  }
  run->AddEntry(*ss[5], "d/");
  EXPECT_EQ(run->Count(), 6u);
  items.push_back(EnqueuedFile{nullptr, nullptr, {}, {}, std::move(run)});
  items.push_back(EnqueuedFile{r.fs->GetFile("/big").value, std::move(ss[6]), "big", {}, nullptr});
  std::unique_ptr<PreparedEntries> run2 = r.batcher->NewPreparedEntries();
  FilePtr x = r.fs->GetFile("/x").value;
  run2->AddSmallFile(*ss[7], *x, *x->Open(XOQFlag::kRead).value, "x");
  items.push_back(EnqueuedFile{nullptr, nullptr, {}, {}, std::move(run2)});
  r.batcher->EnqueueFiles(items);
  EXPECT_TRUE(items.empty());
  std::vector<std::string> log = r.Finish();

  std::vector<std::string> reports;
  for (const std::string& l : log) {
    if (l.rfind("write", 0) != 0) reports.push_back(l);
  }
  EXPECT_EQ(reports, (std::vector<std::string>{"final s", "2 t: File shrank by 100 bytes; padding with zeros",
                                               "2 u: I/O error", "2 v: cannot close: I/O error", "final w",
                                               "1 w: file changed as we read it", "final d/", "final big",
                                               "final x"}));
  // Each small file takes 512 + 1024 bytes, the directory 512, big 512 +
  // 3072.
  const std::string& got = r.sink->bytes;
  ASSERT_EQ(got.size(), 5u * 1536 + 512 + 3584 + 1536);
  EXPECT_EQ(got.substr(512, 1024), Data(700) + std::string(324, '\0'));
  EXPECT_EQ(got.substr(1536 + 512, 700), Data(600) + std::string(100, '\0'));
  EXPECT_EQ(got.substr(3072 + 512, 700), std::string(700, '\0'));
  EXPECT_EQ(got.substr(4608 + 512, 700), Data(700));
  EXPECT_EQ(got[7680 + 156], '5');  // the directory's type flag
  EXPECT_EQ(got.substr(8192 + 512, 3000), Data(3000));
  EXPECT_EQ(got.substr(11776, 2), std::string("x\0", 2));  // the second run's header
  EXPECT_EQ(got.substr(11776 + 512, 700), Data(700));
}

TEST(FileBatcher, ADecoratedFileIsReloadedForTheChangeCheck) {
  // With attribute caching off, entries come wrapped in a decorator that
  // serves the attributes it last read: the check must read them afresh,
  // on the writer's own read and after a read by the enqueuer alike.
  for (bool by_enqueuer : {false, true}) {
    BatcherRun r;
    r.fs->AddFile("/f", Data(700));
    auto cached = std::make_shared<CachedFileDecorator>();
    cached->Inner = r.fs->GetFile("/f").value;
    cached->Reload();
    Result<std::shared_ptr<headerInternal>> h = HeaderFromFile(cached, "f", true);
    ASSERT_EQ(ErrorText(h.err), "");
    std::unique_ptr<HeaderSerializer> s = HeaderSerializerFactoryFromFormat(TarFormat::kUstar)->CreateHeaderSerializer(*h.value);
    ASSERT_EQ(ErrorText(s->Prepare()), "");
    r.fs->Modify("/f", [](MemFs::Node& n) { n.ctime.nsec += 1; });
    if (by_enqueuer) {
      std::vector<EnqueuedFile> items;
      items.push_back(EnqueuedFile{nullptr, nullptr, {}, {}, r.batcher->NewPreparedEntries()});
      items.back().entries->AddSmallFile(*s, *cached, *cached->Open(XOQFlag::kRead).value, "f");
      r.batcher->EnqueueFiles(items);
    } else {
      r.batcher->EnqueueFile(cached, std::move(s), "f");
    }
    std::vector<std::string> log = r.Finish();
    EXPECT_NE(std::find(log.begin(), log.end(), "1 f: file changed as we read it"), log.end()) << by_enqueuer;
  }
}

TEST(FileBatcher, EveryBatchReportsAFailedSinkWrite) {
  BatcherRun r;
  r.sink->fail = true;
  r.fs->AddFile("/f", Data(3000));
  r.Enqueue("/f");
  std::vector<std::string> log = r.Finish();
  EXPECT_EQ(std::count(log.begin(), log.end(), "2 disk on fire"), 4) << testing::PrintToString(log);
}

// A sink that takes blocks over: it keeps each batch's buffer (not a copy)
// for a while, on a task of its own, then lets it go.
class BlockKeepingSink final : public Writer, public BlockTakingWriter {
 public:
  Result<std::size_t> Write(const char* buf, std::size_t len) override {
    std::lock_guard<std::mutex> lock(mu);
    bytes.append(buf, len);
    ++copied;
    return len;
  }
  Result<std::size_t> WriteBlock(std::shared_ptr<GetterSectionAt> block, std::size_t len) override {
    Section s = block->GetSectionAt(0, len).value;
    {
      std::lock_guard<std::mutex> lock(mu);
      bytes.append(s.data);
      buffers.insert(s.data.data());
    }
    kept.Add();
    StartService([this, block = std::move(block)]() mutable {
      block.reset();
      kept.Done();
    });
    return len;
  }
  std::mutex mu;
  std::string bytes;
  std::set<const char*> buffers;
  int copied = 0;
  WaitGroup kept;
};

TEST(FileBatcher, ASinkThatTakesBlocksOverGetsTheBatchBuffersThemselvesAndGivesThemBack) {
  auto sink = std::make_shared<BlockKeepingSink>();
  auto fs = MemFs::New();
  auto throttle = std::make_shared<Semaphore>(4);
  std::shared_ptr<FileBatcher> batcher =
      NewFileBatcher(sink, nullptr, [](const Error& e) { ADD_FAILURE() << ErrorText(e); }, throttle, 2,
                     /*batch_count=*/2, /*batch_size=*/1024);
  batcher->StartLoops();
  std::string want;
  for (int i = 0; i < 30; ++i) {
    const std::string p = "/f" + std::to_string(i);
    fs->AddFile(p, Data(static_cast<std::size_t>(i * 211)));
    FilePtr f = fs->GetFile(p).value;
    std::unique_ptr<HeaderSerializer> s =
        HeaderSerializerFactoryFromFormat(TarFormat::kUstar)->CreateHeaderSerializer(*HeaderFromFile(f, p, true).value);
    ASSERT_EQ(ErrorText(s->Prepare()), "");
    want += s->Serialize() + Data(static_cast<std::size_t>(i * 211));
    want.resize((want.size() + 511) / 512 * 512, '\0');
    batcher->EnqueueFile(f, std::move(s), p.substr(1));
  }
  batcher->Finish();
  sink->kept.Wait();
  EXPECT_EQ(sink->bytes == want, true);
  EXPECT_EQ(sink->copied, 0);
  // Two buffers in all, each back in the pool before it was filled again.
  EXPECT_LE(sink->buffers.size(), 2u);
  EXPECT_EQ(throttle->Available(), 4);
}

TEST(FileBatcher, ALongRunIsHandedOverInItsBlocksBetweenTheBatchesAroundIt) {
  // A file the writer reads, a run of 300 entries (well over a block), and
  // another file: through a sink that writes copies and through one that
  // takes blocks over, the archive holds them in order and every file is
  // finalized once, in order.
  for (bool takes_blocks : {false, true}) {
    auto fs = MemFs::New();
    auto logging = std::make_shared<LoggingSink>();
    auto keeping = std::make_shared<BlockKeepingSink>();
    std::shared_ptr<Writer> sink = takes_blocks ? std::shared_ptr<Writer>(keeping) : std::shared_ptr<Writer>(logging);
    std::mutex mu;
    std::vector<std::string> finals;
    std::shared_ptr<FileBatcher> batcher = NewFileBatcher(
        sink,
        [&](const std::string& p) {
          std::lock_guard<std::mutex> lock(mu);
          finals.push_back(p);
        },
        [](const Error& e) { ADD_FAILURE() << ErrorText(e); }, std::make_shared<Semaphore>(4), 2, 4, 64 * 1024);
    batcher->StartLoops();
    auto serializer = [&](const std::string& p) {
      FilePtr f = fs->GetFile(p).value;
      std::unique_ptr<HeaderSerializer> s =
          HeaderSerializerFactoryFromFormat(TarFormat::kUstar)->CreateHeaderSerializer(*HeaderFromFile(f, p.substr(1), true).value);
      EXPECT_EQ(ErrorText(s->Prepare()), "");
      return s;
    };
    std::string want;
    std::vector<std::string> want_finals;
    auto expect = [&](HeaderSerializer& s, const std::string& data, const std::string& name) {
      want += s.Serialize() + data;
      want.resize((want.size() + 511) / 512 * 512, '\0');
      want_finals.push_back(name);
    };
    fs->AddFile("/first", Data(100000));
    fs->AddFile("/last", Data(3000));
    std::unique_ptr<HeaderSerializer> first = serializer("/first"), last = serializer("/last");
    expect(*first, Data(100000), "first");
    std::vector<EnqueuedFile> items;
    items.push_back(EnqueuedFile{fs->GetFile("/first").value, std::move(first), "first", {}, nullptr});
    items.push_back(EnqueuedFile{nullptr, nullptr, {}, {}, batcher->NewPreparedEntries()});
    for (int i = 0; i < 300; ++i) {
      const std::string p = "/r" + std::to_string(i);
      fs->AddFile(p, Data(700));
      FilePtr f = fs->GetFile(p).value;
      std::unique_ptr<HeaderSerializer> s = serializer(p);
      expect(*s, Data(700), p.substr(1));
      items.back().entries->AddSmallFile(*s, *f, *f->Open(XOQFlag::kRead).value, p.substr(1));
    }
    expect(*last, Data(3000), "last");
    items.push_back(EnqueuedFile{fs->GetFile("/last").value, std::move(last), "last", {}, nullptr});
    batcher->EnqueueFiles(items);
    batcher->Finish();
    keeping->kept.Wait();
    const std::string& got = takes_blocks ? keeping->bytes : logging->bytes;
    EXPECT_EQ(got.size(), want.size()) << takes_blocks;
    EXPECT_EQ(got == want, true) << takes_blocks;
    EXPECT_EQ(finals, want_finals) << takes_blocks;
  }
}

TEST(FileBatcher, ManyEnqueuersOnAFewPooledThreadsFinishInQueueOrder) {
  // Enqueuers are pooled tasks that block on the full queue; the reads that
  // drain it run on the writer's own threads, so two pool threads suffice.
  const int saved = GetMaxThreads();
  SetMaxThreads(2);
  BatcherRun r(/*batch_size=*/1024, /*batches=*/2, /*queue=*/1);
  const int kFiles = 200;
  for (int i = 0; i < kFiles; ++i) r.fs->AddFile("/f" + std::to_string(i), Data(static_cast<std::size_t>(i * 37)));
  std::vector<std::unique_ptr<HeaderSerializer>> ss;
  for (int i = 0; i < kFiles; ++i) ss.push_back(r.Serializer("/f" + std::to_string(i)));
  std::mutex order_mu;
  std::vector<int> order;
  WaitGroup wg;
  for (int i = 0; i < kFiles; ++i) {
    wg.Add();
    Spawn([&, i] {
      std::lock_guard<std::mutex> lock(order_mu);  // enqueue order = the recorded order
      order.push_back(i);
      r.Enqueue("/f" + std::to_string(i), std::move(ss[static_cast<std::size_t>(i)]));
      wg.Done();
    });
  }
  wg.Wait();
  r.Finish();
  SetMaxThreads(saved);
  std::string want;
  for (int i : order) {
    const std::string p = "/f" + std::to_string(i);
    std::unique_ptr<HeaderSerializer> s = r.Serializer(p);
    want += s->Serialize() + Data(static_cast<std::size_t>(i * 37));
    want.resize((want.size() + 511) / 512 * 512, '\0');
  }
  EXPECT_EQ(r.sink->bytes == want, true);
  EXPECT_EQ(r.throttle->Available(), 4);
}

}  // namespace
}  // namespace xoq::xoqarc
