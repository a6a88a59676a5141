// The data copier on the in-memory file system: copies, scripted faults,
// and the bounds it holds to.
#include "pkgs/xoqclone/data_copier.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "pkgs/xoqclone/clone_test_util.h"
#include "pkgs/xoqcore/common/debug_log.h"
#include "pkgs/xoqcore/common/task.h"
#include "pkgs/xoqcore/common/wait_group.h"
#include "pkgs/xoqcore/frame/process_setup.h"
#include "pkgs/xoqcore/fs/fs_errors.h"

namespace xoq::xoqclone {
namespace {

using clonetest::CopierOptions;
using clonetest::CopyRun;
using clonetest::MemTrees;
using clonetest::SortedLines;
using testsupport::OutputCapture;
using Lines = std::vector<std::string>;

std::string Bytes(std::size_t n, char seed = 'a') {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i % 23);
  return s;
}

// Files of 0, 1, a chunk less one, a chunk, a chunk and one byte, and ten
// chunks (of 8 bytes), with and without the global chunk limit: data,
// final mode and the verbose lines; everything opened is closed and every
// unit given back.
TEST(DataCopierTest, CopiesFilesOfEverySize) {
  for (bool global : {true, false}) {
    SCOPED_TRACE(global ? "global limit" : "no global limit");
    MemTrees t;
    const std::vector<std::size_t> sizes = {0, 1, 7, 8, 9, 80, 81};
    Lines want_out;
    for (std::size_t n : sizes) {
      const std::string name = "f" + std::to_string(n);
      t.Add(t.SrcRoot(), name + "=" + Bytes(n));
      t.SetPerm(t.Src(name), 0640);
      want_out.push_back("'S/" + name + "' -> 'D/" + name + "'");
    }
    std::sort(want_out.begin(), want_out.end());
    OutputCapture cap;
    CopyRun run(t, CopierOptions{.global_limit = global});
    const int64_t opens = t.fs().counters().open.load();
    for (std::size_t n : sizes) run.Enqueue("f" + std::to_string(n));
    run.Finish();
    EXPECT_EQ(t.fs().counters().open_sessions.load(), 0);
    cap.Stop();
    EXPECT_EQ(SortedLines(cap.Out()), want_out);
    EXPECT_EQ(SortedLines(cap.Err()), Lines{});
    EXPECT_EQ(run.Code(), 0);
    // An empty file is opened on both sides too.
    EXPECT_EQ(t.fs().counters().open.load() - opens, static_cast<int64_t>(2 * sizes.size()));
    for (std::size_t n : sizes) {
      const std::string name = "f" + std::to_string(n);
      EXPECT_EQ(t.fs().Data(t.Dst(name)), Bytes(n)) << name;
      EXPECT_EQ(t.Perm(t.DstRoot(), name), 0640 & ~ProcessUmask()) << name;
    }
    EXPECT_EQ(run.dc().FreeCopyThrottleUnits(), 4);
    EXPECT_EQ(run.dc().FreeGlobalChunkUnits(), run.dc().GlobalChunkUnits());
  }
}

// The final mode: a mode carried by the request wins; a copy made by this
// run gets the default mode, or 0666 less the umask when the mode is not to
// be preserved; a copy found in place keeps its own.
TEST(DataCopierTest, FinalModes) {
  for (bool no_preserve : {false, true}) {
    MemTrees t;
    t.Add(t.SrcRoot(), "a=1 b=2 c=3");
    t.Add(t.DstRoot(), "c=old");
    for (const char* n : {"a", "b", "c"}) t.SetPerm(t.Src(n), 0750);
    t.SetPerm(t.Dst("c"), 0604);
    OutputCapture cap;
    CopyRun run(t, CopierOptions{.explicit_no_preserve_mode = no_preserve});
    run.Enqueue("a");
    auto with_mode = std::make_shared<AttributesBuilder>();
    with_mode->AddSize(1).AddMode(0711);
    run.Enqueue("b", with_mode);
    run.Enqueue("c");
    run.Finish();
    const uint32_t umask = ProcessUmask();
    EXPECT_EQ(t.Perm(t.DstRoot(), "a"), (no_preserve ? 0666u : 0750u) & ~umask);
    EXPECT_EQ(t.Perm(t.DstRoot(), "b"), 0711u);
    EXPECT_EQ(t.Perm(t.DstRoot(), "c"), 0604u);
    EXPECT_EQ(t.fs().Data(t.Dst("c")), "3");
  }
}

// Multi-chunk files whose copy cannot be opened give their throttle unit
// back: with two units and one file at a time, the files after five such
// failures still copy.
TEST(DataCopierTest, OpenFailuresGiveTheirThrottleUnitsBack) {
  MemTrees t;
  for (int i = 0; i < 8; ++i) t.Add(t.SrcRoot(), "f" + std::to_string(i) + "=" + Bytes(40));
  OutputCapture cap;
  CopyRun run(t, CopierOptions{.verbose = false, .max_files = 1, .max_copies = 2});
  std::vector<XoqCloneFilePtr> files;
  for (int i = 0; i < 8; ++i) {
    const std::string name = "f" + std::to_string(i);
    files.push_back(run.Prepare(name));
    if (i < 5) t.fs().SetFault(t.Dst(name), testsupport::Fault{.open_err = kErrIO});
  }
  for (int i = 0; i < 8; ++i) run.dc().EnqueueRequest(files[i], nullptr, files[i]->Name());
  run.Finish();
  cap.Stop();
  Lines want;
  for (int i = 0; i < 5; ++i) {
    want.push_back("xoqclone: error opening file: xcfile open: /dst/f" + std::to_string(i) + ", I/O error");
  }
  EXPECT_EQ(SortedLines(cap.Err()), want);
  for (int i = 5; i < 8; ++i) EXPECT_EQ(t.fs().Data(t.Dst("f" + std::to_string(i))), Bytes(40));
  EXPECT_EQ(run.dc().FreeCopyThrottleUnits(), 2);
  EXPECT_EQ(run.Code(), 1);
}

// Failures of one file, each reported once as "xoqclone: " and the reason
// with exit code 1, while the other files copy.
TEST(DataCopierTest, FileFailures) {
  struct Case {
    const char* label;
    std::string path;  // where the fault goes, after the copy is prepared
    testsupport::Fault fault;
    std::string want_err;
    std::string want_data;  // what the copy holds afterwards
  };
  const std::string data = Bytes(80);
  const Case cases[] = {
      // With one chunk task, chunks 0 and 1 are copied, chunk 2 fails, and
      // no chunk starts after it: the copy holds 16 bytes and no final size.
      {"first chunk failure stops the file", "/src/f", testsupport::Fault{.data_err = kErrIO, .data_fail_at = 16},
       "xoqclone: error copying file /src/f: I/O error", data.substr(0, 16)},
      {"no space", "/dst/f", testsupport::Fault{.write_err = kErrNoSpace},
       "xoqclone: error copying file /src/f: No space left on device", ""},
      // The data is all written, but a copy whose close failed is not whole.
      {"close failure", "/dst/f", testsupport::Fault{.close_err = kErrIO},
       "xoqclone: error closing file /dst/f: I/O error", data},
      {"unreadable attributes at the start", "/src/f", testsupport::Fault{.attr_err = kErrNoAttributes},
       "xoqclone: error getting attributes of /src/f: Could not retrieve attributes for file", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    MemTrees t;
    t.Add(t.SrcRoot(), "f=" + data + " ok=" + data);
    OutputCapture cap;
    CopyRun run(t, CopierOptions{.verbose = false, .max_chunks = 1});
    XoqCloneFilePtr f = run.Prepare("f");
    t.fs().SetFault(c.path, c.fault);
    auto attr = std::make_shared<AttributesBuilder>();
    attr->AddSize(data.size());
    run.dc().EnqueueRequest(f, attr, "f");
    run.Enqueue("ok");
    run.Finish();
    EXPECT_EQ(t.fs().counters().open_sessions.load(), 0);
    cap.Stop();
    EXPECT_EQ(SortedLines(cap.Err()), Lines{c.want_err});
    EXPECT_EQ(t.fs().Data("/dst/f"), c.want_data);
    EXPECT_EQ(t.fs().Data("/dst/ok"), data);
    EXPECT_EQ(run.Code(), 1);
  }
}

// Many chunk tasks of one file failing at once: one failure reported.
TEST(DataCopierTest, ParallelChunkFailuresReportOne) {
  MemTrees t;
  t.Add(t.SrcRoot(), "f=" + Bytes(800));
  OutputCapture cap;
  CopyRun run(t, CopierOptions{.verbose = false, .max_chunks = 8});
  XoqCloneFilePtr f = run.Prepare("f");
  t.fs().SetFault("/src/f", testsupport::Fault{.data_err = kErrIO, .data_fail_at = 16, .data_delay_us = 200});
  run.dc().EnqueueRequest(f, nullptr, "f");
  run.Finish();
  cap.Stop();
  EXPECT_EQ(SortedLines(cap.Err()), Lines{"xoqclone: error copying file /src/f: I/O error"});
}

TEST(DataCopierTest, TheFirstStoredChunkFailureStays) {
  copyRequest req(nullptr, nullptr, "f");
  EXPECT_FALSE(req.TryStoreChunkCopyError(nullptr));
  EXPECT_FALSE(req.HasChunkCopyError());
  std::vector<Error> errs;
  for (int i = 0; i < 16; ++i) errs.push_back(NewError("e" + std::to_string(i)));
  std::atomic<int> won{0};
  std::atomic<int> winner{-1};
  WaitGroup wg;
  for (int i = 0; i < 16; ++i) {
    wg.Add(1);
    Spawn([&, i] {
      if (req.TryStoreChunkCopyError(errs[i])) {
        won++;
        winner = i;
      }
      wg.Done();
    });
  }
  wg.Wait();
  EXPECT_EQ(won.load(), 1);
  EXPECT_TRUE(req.HasChunkCopyError());
  EXPECT_EQ(req.ChunkCopyError(), errs[winner.load()]);
}

// A copy that has become a directory by the time it is opened.
TEST(DataCopierTest, DirectoryInTheWay) {
  MemTrees t;
  t.Add(t.SrcRoot(), "f=abc");
  t.Add(t.DstRoot(), "f/");
  OutputCapture cap;
  CopyRun run(t);
  XoqCloneFilePtr f = clonetest::TopLevel(t, "f");
  f->DestinationFile = t.Get(t.DstRoot(), "f");
  run.dc().EnqueueRequest(f, nullptr, "f");
  run.Finish();
  cap.Stop();
  EXPECT_EQ(SortedLines(cap.Err()), Lines{"xoqclone: cannot overwrite directory 'D/f' with non-directory"});
  EXPECT_EQ(run.Code(), 1);
}

TEST(DataCopierTest, InvalidEnqueueAndEmptyRun) {
  MemTrees t;
  t.Add(t.SrcRoot(), "d/ l->x");
  OutputCapture cap;
  CopyRun run(t);
  run.dc().EnqueueRequest(clonetest::TopLevel(t, "d"), std::make_shared<AttributesBuilder>(), "d");
  run.dc().EnqueueRequest(clonetest::TopLevel(t, "l"), nullptr, "l");
  run.dc().EnqueueRequest(nullptr, std::make_shared<AttributesBuilder>(), "x");
  run.Finish();
  cap.Stop();
  EXPECT_EQ(cap.Err(), "invalid enqueue\ninvalid enqueue\ninvalid enqueue\n");
  EXPECT_EQ(cap.Out(), "");
  EXPECT_EQ(run.Code(), 1);
}

// At most the configured chunks of a file are read at once.
TEST(DataCopierTest, ChunksInFlightPerFile) {
  MemTrees t;
  t.Add(t.SrcRoot(), "f=" + Bytes(320));
  CopyRun run(t, CopierOptions{.verbose = false, .max_chunks = 4});
  XoqCloneFilePtr f = run.Prepare("f");
  t.fs().SetFault("/src/f", testsupport::Fault{.data_delay_us = 1000});
  run.dc().EnqueueRequest(f, nullptr, "f");
  run.Finish();
  EXPECT_LE(t.fs().counters().peak_active_reads.load(), 4);
  EXPECT_EQ(t.fs().Data("/dst/f"), Bytes(320));
}

// The sparseness decision, with its debug-log lines: holes only with
// "always" here (in-memory files are never sparse), and an unknown mode
// decides as auto after a warning.
TEST(DataCopierTest, SparsenessDecisionIsLogged) {
  char tmpl[] = "/tmp/xoq-clone-log-XXXXXX";
  int fd = ::mkstemp(tmpl);
  ASSERT_GE(fd, 0);
  ::close(fd);
  ASSERT_EQ(debuglog::OpenFile(tmpl), nullptr);
  for (SparseMode m : {SparseAuto, SparseAlways, SparseNever, static_cast<SparseMode>(7)}) {
    MemTrees t;
    t.Add(t.SrcRoot(), "f=" + std::string(24, '\0') + "x");
    CopyRun run(t, CopierOptions{.verbose = false, .sparse = m});
    run.Enqueue("f");
    run.Finish();
    EXPECT_EQ(t.fs().Data("/dst/f"), std::string(24, '\0') + "x");
  }
  debuglog::Discard();
  std::string log = testsupport::ReadWholeFile(tmpl);
  ::unlink(tmpl);
  auto count = [&](const std::string& s) {
    int n = 0;
    for (std::size_t p = 0; (p = log.find(s, p)) != std::string::npos; p += s.size()) ++n;
    return n;
  };
  EXPECT_EQ(count("Sparseness enabled for destination /dst/f\n"), 1);
  EXPECT_EQ(count("Warning: unexpected DataCopier.sparseMode value: 7\n. Falling back to auto sparseness detection"),
            1);
}

// The tree side's producers are pooled tasks that block while the queue is
// full; with the pool capped at 8 threads and a queue of 1, 500 files and a
// file of 10 chunks still all pass.
// The same with small files copied by their producers, which then take
// the four file slots too.
TEST(DataCopierTest, ProducersFillingThePoolDoNotStopTheCopy) {
  for (bool on_caller : {false, true}) {
    SCOPED_TRACE(on_caller ? "small files on the caller" : "every file on a file task");
    const int saved = GetMaxThreads();
    SetMaxThreads(8);
    MemTrees t;
    for (int i = 0; i < 500; ++i) t.Add(t.SrcRoot(), "f" + std::to_string(i) + "=" + Bytes(i % 9));
    t.Add(t.SrcRoot(), "big=" + Bytes(80));
    {
      OutputCapture cap;
      CopyRun run(t, CopierOptions{
                         .verbose = false, .max_files = 4, .max_copies = 1, .queue = 1, .small_on_caller = on_caller});
      WaitGroup wg;
      for (int p = 0; p < 50; ++p) {
        wg.Add(1);
        Spawn([&, p] {
          for (int i = p; i < 500; i += 50) run.Enqueue("f" + std::to_string(i));
          if (p == 0) run.Enqueue("big");
          wg.Done();
        });
      }
      wg.Wait();
      run.Finish();
      cap.Stop();
      EXPECT_EQ(run.Code(), 0) << cap.Err();
    }
    SetMaxThreads(saved);
    for (int i = 0; i < 500; ++i) EXPECT_EQ(t.fs().Data(t.Dst("f" + std::to_string(i))), Bytes(i % 9)) << i;
    EXPECT_EQ(t.fs().Data(t.Dst("big")), Bytes(80));
  }
}

// Small files copied on the caller: a file of one chunk at most is whole
// (final mode and verbose line included) when EnqueueRequest returns, and
// its failure is reported there like any other; a larger file goes to the
// dispatcher. With one file slot, held by the slow large file, the next
// small file waits for it and is copied once it is free.
TEST(DataCopierTest, SmallFilesOnTheCaller) {
  MemTrees t;
  t.Add(t.SrcRoot(), "a=" + Bytes(8) + " e= bad=" + Bytes(5) + " big=" + Bytes(80) + " c=" + Bytes(3));
  t.SetPerm(t.Src("a"), 0640);
  OutputCapture cap;
  CopyRun run(t, CopierOptions{.max_files = 1, .small_on_caller = true});
  run.Enqueue("a");
  EXPECT_EQ(t.fs().Data(t.Dst("a")), Bytes(8));
  EXPECT_EQ(t.Perm(t.DstRoot(), "a"), 0640 & ~ProcessUmask());
  run.Enqueue("e");
  XoqCloneFilePtr bad = run.Prepare("bad");
  t.fs().SetFault(t.Dst("bad"), testsupport::Fault{.write_err = kErrNoSpace});
  run.dc().EnqueueRequest(bad, nullptr, "bad");
  EXPECT_EQ(run.Code(), 1);
  XoqCloneFilePtr big = run.Prepare("big");
  t.fs().SetFault(t.Src("big"), testsupport::Fault{.data_delay_us = 2000});
  run.dc().EnqueueRequest(big, nullptr, "big");
  run.Enqueue("c");
  run.Finish();
  cap.Stop();
  EXPECT_EQ(t.fs().counters().open_sessions.load(), 0);
  EXPECT_EQ(SortedLines(cap.Err()), Lines{"xoqclone: error copying file /src/bad: No space left on device"});
  EXPECT_EQ(SortedLines(cap.Out()),
            (Lines{"'S/a' -> 'D/a'", "'S/big' -> 'D/big'", "'S/c' -> 'D/c'", "'S/e' -> 'D/e'"}));
  EXPECT_EQ(t.fs().Data(t.Dst("e")), "");
  EXPECT_EQ(t.fs().Data(t.Dst("big")), Bytes(80));
  EXPECT_EQ(t.fs().Data(t.Dst("c")), Bytes(3));
}

// Callers that find every file slot taken by copies on other callers wait
// for one rather than queue their files: four producers of slow small
// files with one slot queue nothing, and every file is whole when its
// EnqueueRequest returns. (Once one file was queued, every later one had to
// queue behind it, and the copy ran at the dispatcher's pace.)
TEST(DataCopierTest, SmallFilesWaitForASlotOnTheirCaller) {
  MemTrees t;
  for (int i = 0; i < 40; ++i) {
    t.Add(t.SrcRoot(), "f" + std::to_string(i) + "=" + Bytes(i % 8 + 1));
    t.fs().SetFault(t.Src("f" + std::to_string(i)), testsupport::Fault{.data_delay_us = 300});
  }
  OutputCapture cap;
  CopyRun run(t, CopierOptions{.verbose = false, .max_files = 1, .small_on_caller = true});
  std::atomic<int> not_whole{0};
  WaitGroup wg;
  for (int p = 0; p < 4; ++p) {
    wg.Add(1);
    Spawn([&, p] {
      for (int i = p; i < 40; i += 4) {
        const std::string name = "f" + std::to_string(i);
        run.Enqueue(name);
        if (t.fs().Data(t.Dst(name)) != Bytes(i % 8 + 1)) not_whole.fetch_add(1);
      }
      wg.Done();
    });
  }
  wg.Wait();
  EXPECT_EQ(run.dc().QueuedRequests(), 0);
  run.Finish();
  cap.Stop();
  EXPECT_EQ(run.Code(), 0) << cap.Err();
  EXPECT_EQ(not_whole.load(), 0);
  EXPECT_EQ(t.fs().counters().open_sessions.load(), 0);
}

}  // namespace
}  // namespace xoq::xoqclone
