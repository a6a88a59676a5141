// The NFS client against a scripted server that misbehaves: replies are
// outside input, and none of them may make the client loop, lose data
// silently or hand a program an entry it cannot use.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <set>

#include "pkgs/xoqcore/common/os_error.h"
#include "pkgs/xoqcore/fs/fs_errors.h"
#include "pkgs/xoqcore/nfs/nfs_commit.h"
#include "pkgs/xoqcore/nfs/nfs_compressor.h"
#include "pkgs/xoqcore/nfs/nfs_dir_iter.h"
#include "pkgs/xoqcore/nfs/nfs_server.h"
#include "pkgs/xoqcore/nfs/wire/records_nfs3_args.h"
#include "pkgs/xoqcore/nfs/wire/records_nfs3_readdir.h"
#include "pkgs/xoqcore/nfs/wire/records_nfs3_results.h"
#include "pkgs/xoqcore/nfs/wire/records_portmap.h"
#include "pkgs/xoqcore/nfs/rpc/rpc_timing.h"
#include "pkgs/xoqcore/nfs/rpc/rpc_transport.h"
#include "testsupport/nfs/nfs_fixture.h"
#include "testsupport/rpc/fake_rpc_server.h"

namespace xoq::nfs {
namespace {

using testsupport::FakeRpcServer;

// Args has to be the type that belongs to the call's procedure; nothing here checks that the two
// match.
template <class Args>
Args DecodeArgs(const FakeRpcServer::Call& call) {
  Record rec = Record::Copy(call.args);
  XdrDecoder dec(rec);
  Args a;
  a.Decode(dec);
  return a;
}

// The handle text doubles as the file kind: "DIRROOT" gives a directory, while "FILE" or anything
// else without the "DIR" prefix gives a regular file.
Fattr3 AttrsOf(const std::string& handle) {
  Fattr3 fa;
  fa.Type3 = handle.rfind("DIR", 0) == 0 ? NF3DIR : NF3REG;
  fa.Mode = 0755;
  fa.Size = 1000;
  return fa;
}

// A scripted NFS server: each procedure's reply comes from the test's
// function; GETATTR answers directories for handles starting with "DIR".
class FaultyServerTest : public ::testing::Test {
 protected:
  using ProcFn = std::function<void(FakeRpcServer&, const FakeRpcServer::Call&)>;

  void SetUp() override {
    server_ = std::make_unique<FakeRpcServer>([this](FakeRpcServer& s,
                                                     const FakeRpcServer::Call& c) {
      uint32_t proc = c.header.Body.Proc;
      ProcFn fn;
      {
        std::lock_guard<std::mutex> lock(mu_);
        // Counted before the reply is chosen, so calls to procedures without a script show up in
        // Calls() as well.
        ++calls_[proc];
        auto it = procs_.find(proc);
        if (it != procs_.end()) fn = it->second;
      }
      // The function was copied under the lock and runs after its release. Scripts may therefore
      // lock mu_ themselves, as the jukebox test does; calling them with it held would deadlock.
      if (fn) {
        fn(s, c);
        return;
      }
      if (proc == NFSPROC3_GETATTR) {
        auto a = DecodeArgs<GETATTRargs>(c);
        GETATTRres res;
        res.Attributes = AttrsOf(a.Fh.Opaque);
        s.Reply(c.conn, c.header.Xid, res);
        return;
      }
      // A procedure that is neither scripted nor GETATTR gets a prompt refusal, so a call the test
      // did not expect shows up as an error instead of a wait for a reply.
      s.ReplyAcceptStatus(c.conn, c.header.Xid, kAcceptProcUnavail);
    });
    ASSERT_TRUE(server_->ok());
    auto rpc = NewRPC(NewConnectionPool("127.0.0.1", 1, server_->port()), 16, 1);
    Nfs_Fh3 root;
    root.Opaque = "DIRROOT";
    fs_ = std::make_shared<NfsServer>(rpc, "/exp", kReadWrite, AuthNull(), root);
    auto r = fs_->GetFile("/");
    ASSERT_EQ(r.err, nullptr);
    root_ = std::static_pointer_cast<NfsFile>(r.value);
  }
  // The client objects go first, while the server can still answer them. The server's handler uses
  // this fixture's mutex and maps, so it has to be gone before they are.
  void TearDown() override {
    root_.reset();
    fs_.reset();
    server_.reset();
  }
  // Replaces any earlier script for the procedure, which lets a test change the server's behaviour
  // halfway through.
  void On(uint32_t proc, ProcFn fn) {
    std::lock_guard<std::mutex> lock(mu_);
    procs_[proc] = std::move(fn);
  }
  // A procedure that was not called yet reads as 0, because the map creates the missing entry.
  int Calls(uint32_t proc) {
    std::lock_guard<std::mutex> lock(mu_);
    return calls_[proc];
  }
  // Builds a file straight from a handle the test picks, with no attributes given and root_ as its
  // parent, so no LOOKUP has to be scripted for it.
  NfsFilePtr File(const std::string& handle, const std::string& name = "f") {
    Nfs_Fh3 fh;
    fh.Opaque = handle;
    return NewFile(name, fh, fs_, nullptr, root_).value;
  }

  std::mutex mu_;
  std::map<uint32_t, ProcFn> procs_;
  std::map<uint32_t, int> calls_;
  std::unique_ptr<FakeRpcServer> server_;
  std::shared_ptr<NfsServer> fs_;
  NfsFilePtr root_;
};

// A READ reply as the server sends it: count field and data separately.
void ReplyRead(FakeRpcServer& s, const FakeRpcServer::Call& c, uint32_t count, std::string data,
               bool eof) {
  READ3res res;
  res.Count = count;
  res.Eof = eof;
  // The span points into the by-value parameter, which lives until this function returns; res must
  // not be kept beyond that.
  res.Data = std::span<uint8_t>(reinterpret_cast<uint8_t*>(data.data()), data.size());
  res.DataLength = static_cast<uint32_t>(data.size());
  s.Reply(c.conn, c.header.Xid, res);
}

// The read asks for 10 bytes. The first two replies carry 5 bytes but claim 3 and 9. The third
// agrees with itself at 20, yet exceeds the request, so checking the count against the data alone
// would let it through to overrun the buffer.
TEST_F(FaultyServerTest, ReadRepliesThatDisagreeWithTheirDataAreIOErrors) {
  struct Case {
    const char* what;
    uint32_t count;
    std::string data;
  };
  for (const Case& tc : {Case{"count below data", 3, "abcde"},
                         Case{"count above data", 9, "abcde"},
                         Case{"more data than asked", 20, std::string(20, 'z')}}) {
    On(NFSPROC3_READ, [&](FakeRpcServer& s, const FakeRpcServer::Call& c) {
      ReplyRead(s, c, tc.count, tc.data, false);
    });
    auto f = File("FILE");
    auto session = f->Open(XOQFlag::kRead);
    ASSERT_EQ(session.err, nullptr);
    char buf[10];
    auto r = session.value->ReadAt(buf, sizeof(buf), 0);
    EXPECT_EQ(r.err, kErrIO) << tc.what << ": " << ErrorText(r.err);
  }
}

TEST_F(FaultyServerTest, ShortReadsAreContinuedAndEmptyRepliesAreBounded) {
  // 60 bytes then 10 and end of file: 70 bytes, no end indicated.
  On(NFSPROC3_READ, [&](FakeRpcServer& s, const FakeRpcServer::Call& c) {
    auto a = DecodeArgs<READ3args>(c);
    // The second request must ask just for what is missing: after 60 of 100 bytes it starts at
    // offset 60 and wants 40. The end-of-file flag on the next 10 bytes then stops the loop at 70,
    // without an error.
    if (a.Offset == 0) {
      EXPECT_EQ(a.Count, 100u);
      ReplyRead(s, c, 60, std::string(60, 'a'), false);
    } else {
      EXPECT_EQ(a.Offset, 60u);
      EXPECT_EQ(a.Count, 40u);
      ReplyRead(s, c, 10, std::string(10, 'b'), true);
    }
  });
  auto f = File("FILE");
  auto session = f->Open(XOQFlag::kRead).value;
  char buf[100];
  auto r = session->Read(buf, sizeof(buf));
  EXPECT_EQ(r.err, nullptr);
  EXPECT_EQ(r.value, 70u);

  // Never any data and never the end: a few tries, then "I/O error".
  On(NFSPROC3_READ, [&](FakeRpcServer& s, const FakeRpcServer::Call& c) {
    ReplyRead(s, c, 0, "", false);
  });
  int before = Calls(NFSPROC3_READ);
  // ReadAt names its own offset, so where the earlier Read left off plays no part. Returning 0
  // bytes without an error would look like the end of the file, which the server did not report.
  r = session->ReadAt(buf, sizeof(buf), 0);
  EXPECT_EQ(r.err, kErrIO);
  EXPECT_LE(Calls(NFSPROC3_READ) - before, 4);
}

// Three bytes are sent and the server claims 1000. Passing that count on would tell the caller
// that 997 bytes it never supplied were written.
TEST_F(FaultyServerTest, WriteCountAboveWhatWasSentIsAnIOError) {
  On(NFSPROC3_WRITE, [&](FakeRpcServer& s, const FakeRpcServer::Call& c) {
    WRITE3res res;
    res.Count = 1000;
    s.Reply(c.conn, c.header.Xid, res);
  });
  auto session = File("FILE")->Open(XOQFlag::kWrite).value;
  EXPECT_EQ(session->WriteAt("abc", 3, 0).err, kErrIO);
}

// An UNSTABLE write may still be lost until a COMMIT succeeds. The verifier tells the client
// whether the server kept its state in between: if the one in the COMMIT reply differs from the
// one the write got, the data may be gone and Close has to say so. Both values are atomic because
// the scripts read them while the test changes them.
TEST_F(FaultyServerTest, CloseCommitsAndAChangedVerifierIsAnIOError) {
  std::atomic<uint64_t> write_verf{7};
  std::atomic<uint64_t> commit_verf{7};
  On(NFSPROC3_WRITE, [&](FakeRpcServer& s, const FakeRpcServer::Call& c) {
    auto a = DecodeArgs<WRITE3args>(c);
    EXPECT_EQ(a.Stable, UNSTABLE);
    WRITE3res res;
    res.Count = a.Count;
    res.Verf = write_verf.load();
    s.Reply(c.conn, c.header.Xid, res);
  });
  On(NFSPROC3_COMMIT, [&](FakeRpcServer& s, const FakeRpcServer::Call& c) {
    COMMIT3res res;
    res.Verf = commit_verf.load();
    s.Reply(c.conn, c.header.Xid, res);
  });
  auto f = File("FILE");
  {
    auto session = f->Open(XOQFlag::kWrite).value;
    ASSERT_EQ(session->WriteAt("abc", 3, 0).value, 3u);
    EXPECT_EQ(session->Close(), nullptr);
    EXPECT_EQ(Calls(NFSPROC3_COMMIT), 1);
    EXPECT_EQ(session->Close(), nullptr);  // nothing new to commit
    EXPECT_EQ(Calls(NFSPROC3_COMMIT), 1);
  }
  {
    // The server restarted between the write and the commit.
    auto session = f->Open(XOQFlag::kWrite).value;
    ASSERT_EQ(session->WriteAt("abc", 3, 0).value, 3u);
    // The write was answered with verifier 7, so a commit answered with 8 no longer vouches for
    // it.
    commit_verf = 8;
    EXPECT_EQ(session->Close(), kErrIO);
  }
  {
    // It restarted between two writes.
    auto session = f->Open(XOQFlag::kWrite).value;
    write_verf = 8;
    ASSERT_EQ(session->WriteAt("abc", 3, 0).value, 3u);
    write_verf = 9;
    ASSERT_EQ(session->WriteAt("def", 3, 3).value, 3u);
    // The commit matches the second write, 9, but not the first, 8. Comparing with the latest
    // write's verifier alone would miss the loss of "abc".
    commit_verf = 9;
    EXPECT_EQ(session->Close(), kErrIO);
  }
  {
    // Reading alone commits nothing.
    auto session = f->Open(XOQFlag::kRead).value;
    int before = Calls(NFSPROC3_COMMIT);
    EXPECT_EQ(session->Close(), nullptr);
    EXPECT_EQ(Calls(NFSPROC3_COMMIT), before);
  }
}

TEST_F(FaultyServerTest, JukeboxIsAskedAgainUntilItsTimeIsSpent) {
  // A server that cannot do the writes now (a file still to be fetched,
  // descriptors it is short of) answers NFS3ERR_JUKEBOX: the call is asked
  // again, with a new transaction id, and its final answer is the one that
  // counts.
  std::atomic<int> jukebox_left{3};
  std::set<uint32_t> xids;
  On(NFSPROC3_WRITE, [&](FakeRpcServer& s, const FakeRpcServer::Call& c) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      xids.insert(c.header.Xid);
    }
    auto a = DecodeArgs<WRITE3args>(c);
    WRITE3res res;
    // fetch_sub returns the value before the subtraction: 3, 2 and 1 give jukebox replies, and the
    // 0 of the fourth call lets the write through.
    if (jukebox_left.fetch_sub(1) > 0) {
      res.Status = NFS3ERR_JUKEBOX;
    } else {
      res.Count = a.Count;
    }
    s.Reply(c.conn, c.header.Xid, res);
  });
  fs_->set_jukebox_time(std::chrono::seconds(60));
  auto session = File("FILE")->Open(XOQFlag::kWrite).value;
  auto w = session->WriteAt("abc", 3, 0);
  EXPECT_EQ(w.err, nullptr);
  EXPECT_EQ(w.value, 3u);
  EXPECT_EQ(Calls(NFSPROC3_WRITE), 4);
  // Four distinct ids for four calls show that these are new requests. A retransmission would
  // repeat its id and leave the set smaller.
  EXPECT_EQ(xids.size(), 4u);
  // A server that never gets round to it: the call fails with the status
  // once the jukebox time is spent, and is not asked again after that.
  jukebox_left = 1 << 30;
  fs_->set_jukebox_time(std::chrono::milliseconds(200));
  w = session->WriteAt("abc", 3, 0);
  ASSERT_NE(w.err, nullptr);
  EXPECT_EQ(ErrorText(w.err), "error: 10008\n");
  const int calls = Calls(NFSPROC3_WRITE);
  // Four calls came from the first write, so more than five in total means the second one was
  // retried at least once before its 200 ms ran out.
  EXPECT_GT(calls, 5);
  // Other failures are the caller's at once.
  On(NFSPROC3_WRITE, [&](FakeRpcServer& s, const FakeRpcServer::Call& c) {
    WRITE3res res;
    res.Status = NFS3ERR_NOSPC;
    s.Reply(c.conn, c.header.Xid, res);
  });
  EXPECT_NE(session->WriteAt("abc", 3, 0).err, nullptr);
  // Just one more call: running out of space is reported without a retry, although the jukebox
  // time is still set.
  EXPECT_EQ(Calls(NFSPROC3_WRITE), calls + 1);
}

// Gives the names consecutive cookies starting after first_cookie, so {".", "..", "x"} from 0 gets
// 1, 2 and 3. Each entry has a handle made of "FILE" and its name. With no names there is no
// cookie either, which is how the test for missing progress keeps the client's cookie in place.
READDIRPLUS3res PlusReply(const std::vector<std::string>& names, uint64_t first_cookie, bool eof) {
  READDIRPLUS3res res;
  uint64_t cookie = first_cookie;
  for (const auto& n : names) {
    Entryplus3 e;
    e.Name = n;
    e.Cookie = ++cookie;
    e.Name_Handle.HasHandle = true;
    e.Name_Handle.Handle.Opaque = "FILE" + n;
    e.Name_Attributes.HasAttr = true;
    e.Name_Attributes.Attributes = AttrsOf("FILE");
    res.Reply.Entries.push_back(e);
  }
  res.Reply.Eof = eof;
  return res;
}

TEST_F(FaultyServerTest, BadEntryNamesFailTheListing) {
  // The explicit length 3 keeps the zero byte and the "b" after it; built from the literal alone,
  // the string would be just "a" and a valid name.
  for (std::string bad : {std::string(""), std::string("a/b"), std::string("a\0b", 3)}) {
    On(NFSPROC3_READDIRPLUS, [&](FakeRpcServer& s, const FakeRpcServer::Call& c) {
      s.Reply(c.conn, c.header.Xid, PlusReply({".", "..", "good", bad, "after"}, 0, true));
    });
    auto it = root_->ReadDirectory().value;
    DirBatch b = it->Next(100);
    EXPECT_TRUE(Is(b.err, kErrIO)) << ErrorText(b.err);
    // "good" comes before the bad name in the reply and is dropped with it, so a caller does not
    // take a partial listing for a complete one.
    EXPECT_TRUE(b.files.empty());
    EXPECT_NE(ErrorText(b.err).find("invalid entry name"), std::string::npos);
  }
  // "." and ".." are only skipped.
  On(NFSPROC3_READDIRPLUS, [&](FakeRpcServer& s, const FakeRpcServer::Call& c) {
    s.Reply(c.conn, c.header.Xid, PlusReply({".", "..", "x"}, 0, true));
  });
  DirBatch ok = root_->ReadDirectory().value->Next(100);
  ASSERT_EQ(ok.err, nullptr);
  ASSERT_EQ(ok.files.size(), 1u);
  EXPECT_EQ(ok.files[0]->Name(), "x");
}

// Each reply is empty, does not reach the end and leaves the cookie at 0. Two calls to Next give
// empty batches without an error and the third gives kErrIO. The limit of 100 ends the loop even
// if the client never gives up.
TEST_F(FaultyServerTest, RepliesWithoutCookieProgressAreBounded) {
  On(NFSPROC3_READDIRPLUS, [&](FakeRpcServer& s, const FakeRpcServer::Call& c) {
    s.Reply(c.conn, c.header.Xid, PlusReply({}, 0, false));
  });
  auto it = root_->ReadDirectory().value;
  Error err;
  int nexts = 0;
  while (it->HasNext() && nexts < 100) {
    ++nexts;
    DirBatch b = it->Next(10);
    if (b.err) {
      err = b.err;
      break;
    }
  }
  EXPECT_TRUE(Is(err, kErrIO)) << ErrorText(err);
  EXPECT_LE(nexts, 3);
}

TEST_F(FaultyServerTest, BatchesNeverSpanTwoReplies) {
  std::vector<std::string> first;
  for (int i = 0; i < 300; ++i) first.push_back("n" + std::to_string(i));
  // Cookie 0 gets 300 names with cookies 1 to 300. The next call arrives with 300 and gets the
  // single name "last" together with the end flag.
  On(NFSPROC3_READDIR, [&](FakeRpcServer& s, const FakeRpcServer::Call& c) {
    auto a = DecodeArgs<READDIR3args>(c);
    EXPECT_EQ(a.Count, 32768u);
    READDIR3res res;
    uint64_t cookie = a.Cookie;
    std::vector<std::string> names = a.Cookie == 0 ? first : std::vector<std::string>{"last"};
    for (const auto& n : names) {
      Entry3 e;
      e.Name = n;
      e.Cookie = ++cookie;
      res.Reply.Entries.push_back(e);
    }
    res.Reply.Eof = a.Cookie != 0;
    res.Cookieverf = 42;
    s.Reply(c.conn, c.header.Xid, res);
  });
  // Has to come before the listing: the fixture scripts READDIR here, and a READDIRPLUS call would
  // be refused.
  fs_->set_readdirplus(false);
  auto it = root_->ReadDirectory().value;
  std::vector<std::size_t> sizes;
  while (it->HasNext()) {
    DirBatch b = it->Next(128);
    ASSERT_EQ(b.err, nullptr);
    sizes.push_back(b.files.size());
    for (auto& f : b.files) EXPECT_EQ(static_cast<int>(f->Type()), 7);
  }
  // The third batch stays at 44 although 128 were asked for, and "last" arrives alone in a batch
  // of its own. Four batches thus need two calls to the server.
  EXPECT_EQ(sizes, (std::vector<std::size_t>{128, 128, 44, 1}));
  EXPECT_EQ(Calls(NFSPROC3_READDIR), 2);
}

// The server may report success and leave out the handle, as NFS version 3 allows. The client then
// needs a LOOKUP of the new name, since a file object without a handle could not be used in later
// calls.
TEST_F(FaultyServerTest, CreationWithoutAHandleLooksTheNameUp) {
  std::atomic<bool> lookup_ok{true};
  for (uint32_t proc : {NFSPROC3_CREATE, NFSPROC3_MKDIR, NFSPROC3_SYMLINK}) {
    On(proc, [&](FakeRpcServer& s, const FakeRpcServer::Call& c) {
      CREATEres res;  // success, but neither handle nor attributes
      s.Reply(c.conn, c.header.Xid, res);
    });
  }
  On(NFSPROC3_LOOKUP, [&](FakeRpcServer& s, const FakeRpcServer::Call& c) {
    LOOKUPres res;
    if (!lookup_ok) {
      res.Status = NFS3ERR_NOENT;
    } else {
      res.Object.Opaque = "FILEFOUND";
    }
    s.Reply(c.conn, c.header.Xid, res);
  });
  AttributesBuilder none;
  // The ASSERT lines leave this lambda and not the test, so the remaining checks still run after a
  // failure.
  auto check = [&](Result<FilePtr> r) {
    ASSERT_EQ(r.err, nullptr);
    ASSERT_NE(r.value, nullptr);
    EXPECT_EQ(static_cast<NfsFile&>(*r.value).fh().Opaque, "FILEFOUND");
  };
  check(root_->Create("a", none));
  check(root_->MakeDir("b", none));
  check(root_->MakeSymLink("c", "t", none));
  // The creation still succeeds on the server, but the name cannot be found afterwards. The caller
  // gets the lookup's error and no file.
  lookup_ok = false;
  auto r = root_->Create("d", none);
  EXPECT_EQ(r.value, nullptr);
  EXPECT_EQ(r.err, kErrNotFound);
}

TEST_F(FaultyServerTest, ReaddirplusEntryWithoutHandleIsLookedUp) {
  On(NFSPROC3_READDIRPLUS, [&](FakeRpcServer& s, const FakeRpcServer::Call& c) {
    auto res = PlusReply({"x"}, 0, true);
    // The handle "FILEx" stays in the entry with its flag off. If the client ignored the flag, the
    // file would carry "FILEx" and not the handle from LOOKUP.
    res.Reply.Entries[0].Name_Handle.HasHandle = false;
    s.Reply(c.conn, c.header.Xid, res);
  });
  On(NFSPROC3_LOOKUP, [&](FakeRpcServer& s, const FakeRpcServer::Call& c) {
    LOOKUPres res;
    res.Object.Opaque = "FILELOOKEDUP";
    s.Reply(c.conn, c.header.Xid, res);
  });
  DirBatch b = root_->ReadDirectory().value->Next(10);
  ASSERT_EQ(b.err, nullptr);
  ASSERT_EQ(b.files.size(), 1u);
  EXPECT_EQ(static_cast<NfsFile&>(*b.files[0]).fh().Opaque, "FILELOOKEDUP");
}

// A server may refuse on permissions before it looks at whether the name is taken. The client
// settles it with a LOOKUP: if the name is there the result is kErrFileExists, and if not the
// original refusal stands.
TEST_F(FaultyServerTest, MkdirPermissionFailureOnAnExistingNameIsFileExists) {
  On(NFSPROC3_MKDIR, [&](FakeRpcServer& s, const FakeRpcServer::Call& c) {
    auto a = DecodeArgs<MKDIRargs>(c);
    EXPECT_TRUE(a.Attributes.SetMode.IsSet);
    EXPECT_EQ(a.Attributes.SetMode.Mode, mode::kDir);  // kind bit, no permissions
    CREATEres res;
    res.Status = NFS3ERR_ACCES;
    s.Reply(c.conn, c.header.Xid, res);
  });
  std::atomic<bool> exists{true};
  On(NFSPROC3_LOOKUP, [&](FakeRpcServer& s, const FakeRpcServer::Call& c) {
    LOOKUPres res;
    res.Status = exists ? NFS3_OK : NFS3ERR_NOENT;
    res.Object.Opaque = "DIRX";
    s.Reply(c.conn, c.header.Xid, res);
  });
  AttributesBuilder none;
  EXPECT_EQ(root_->MakeDir("x", none).err, kErrFileExists);
  exists = false;
  EXPECT_EQ(root_->MakeDir("x", none).err, kErrPermissionDenied);
}

TEST_F(FaultyServerTest, CallFailuresWrapRpcRequestFail) {
  RpcTiming fast;
  fast.retry_timeout = std::chrono::milliseconds(10);
  SetRpcTimingForTest(fast);
  auto rpc = NewRPC(NewConnectionPool("127.0.0.1", 1, server_->port()), 4, 1);
  // The short retry timeout is in force just while NewRPC builds this client. Restoring the
  // default at once keeps it from reaching later tests, even if an assertion below ends this one
  // early.
  ResetRpcTimingForTest();
  Nfs_Fh3 root;
  root.Opaque = "DIRROOT";
  fs_ = std::make_shared<NfsServer>(rpc, "/exp", kReadWrite, AuthNull(), root);
  root_ = fs_->NewRoot("");
  // The client was built on this server's port, so the server can go away only after that.
  // TearDown resets the pointer again, which does nothing on null.
  server_.reset();  // nobody answers any more
  auto f = File("FILE");
  auto a = f->Attributes();
  EXPECT_TRUE(Is(a.err, kErrRPCRequestFail));
  EXPECT_EQ(ErrorText(a.err).rfind("RPC request fail - ", 0), 0u) << ErrorText(a.err);
  EXPECT_TRUE(IsBlocking(a.err));
}

// A portmapper answers port 0 for a program that is not registered. NFS gets 2049 here but the
// mount program gets 0, which fails the whole lookup. Exactly two calls show that the zero is
// taken as final and not asked for again.
TEST(PortMapping, PortZeroFailsAtOnce) {
  std::atomic<int> calls{0};
  FakeRpcServer pm([&](FakeRpcServer& s, const FakeRpcServer::Call& c) {
    ++calls;
    auto m = DecodeArgs<Mapping>(c);
    GETPORTres res;
    res.Val = m.Prog == kNfsProgram ? 2049 : 0;
    s.Reply(c.conn, c.header.Xid, res);
  });
  ASSERT_TRUE(pm.ok());
  MountInfo mi;
  mi.NfsServerAddr = "127.0.0.1";
  auto ports = GetPortMapping(mi, 1, 8, pm.port());
  EXPECT_TRUE(Is(ports.err, kErrRPCRequestFail)) << ErrorText(ports.err);
  EXPECT_EQ(calls.load(), 2);
}

TEST(PortMapping, BothPortsAreAsked) {
  FakeRpcServer pm([&](FakeRpcServer& s, const FakeRpcServer::Call& c) {
    auto m = DecodeArgs<Mapping>(c);
    EXPECT_EQ(m.Vers, 3u);
    // 6 is the TCP protocol number, which is how a portmap request names the transport.
    EXPECT_EQ(m.Prot, 6u);
    GETPORTres res;
    res.Val = m.Prog == kNfsProgram ? 2049 : 20048;
    s.Reply(c.conn, c.header.Xid, res);
  });
  MountInfo mi;
  mi.NfsServerAddr = "127.0.0.1";
  auto ports = GetPortMapping(mi, 1, 8, pm.port());
  ASSERT_EQ(ports.err, nullptr);
  EXPECT_EQ(ports.value[kNfsProgram], 2049u);
  EXPECT_EQ(ports.value[kMountProgram], 20048u);
  EXPECT_LE(pm.connections(), 2);  // min(8, 2) connections
}

// One ChangeAttr becomes two SETATTR calls: the first carries the owner alone, the second the
// mode, size and modification time. The order in sent is the order of arrival, so index 0 is the
// ownership call.
TEST_F(FaultyServerTest, ChangeAttrSendsOwnershipFirstThenTheRest) {
  std::mutex mu;
  std::vector<Sattr3> sent;
  On(NFSPROC3_SETATTR, [&](FakeRpcServer& s, const FakeRpcServer::Call& c) {
    auto a = DecodeArgs<SETATTR3args>(c);
    {
      std::lock_guard<std::mutex> lock(mu);
      sent.push_back(a.New_Attributes);
    }
    EXPECT_FALSE(a.Guard.Check);
    SETATTR3res res;
    s.Reply(c.conn, c.header.Xid, res);
  });
  auto f = File("FILE");
  AttributesBuilder b;
  b.AddUID("12").AddGID("bad").AddMode(mode::kSticky | 0640).AddSize(5).AddModTime({9, 8});
  ASSERT_EQ(f->ChangeAttr(b), nullptr);
  std::lock_guard<std::mutex> lock(mu);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_TRUE(sent[0].SetUid.IsSet);
  EXPECT_EQ(sent[0].SetUid.Uid, 12u);
  EXPECT_FALSE(sent[0].SetGid.IsSet);  // a text that does not parse is left unset
  EXPECT_FALSE(sent[0].SetMode.IsSet);
  EXPECT_FALSE(sent[1].SetUid.IsSet);
  EXPECT_TRUE(sent[1].SetMode.IsSet);
  // The sticky bit, 01000, is sent along with the permissions 0640, giving 01640.
  EXPECT_EQ(sent[1].SetMode.Mode, 01640u);
  EXPECT_TRUE(sent[1].SetSize.IsSet);
  EXPECT_EQ(sent[1].SetMtime.How, SET_TO_CLIENT_TIME);
  EXPECT_EQ(sent[1].SetMtime.Mtime.Seconds, 9u);
  EXPECT_EQ(sent[1].SetMtime.Mtime.NSeconds, 8u);
  // No access time was added to the builder, so the server is told to leave it alone and not to
  // set it to zero or to the current time.
  EXPECT_EQ(sent[1].SetAtime.How, DONT_CHANGE);
}

TEST_F(FaultyServerTest, AccessIsGrantedWhenAnyAskedBitIs) {
  On(NFSPROC3_ACCESS, [&](FakeRpcServer& s, const FakeRpcServer::Call& c) {
    auto a = DecodeArgs<ACCESS3args>(c);
    ACCESS3res res;
    res.Access = a.Access & ACCESS3_READ;  // reading only
    s.Reply(c.conn, c.header.Xid, res);
  });
  auto f = File("FILE");
  EXPECT_TRUE(f->CheckAccess(XOQFlag::kRead).value);
  EXPECT_FALSE(f->CheckAccess(XOQFlag::kWrite).value);
  // Reading and writing are both asked for and the server grants reading alone. One granted bit is
  // enough for true, so this result does not prove that writing is allowed.
  EXPECT_TRUE(f->CheckAccess(XOQFlag::kReadWrite).value);
  char buf[3];
  auto named = File("FILE", "abcdef");
  EXPECT_EQ(named->CopyName(buf, 3), 3u);
  // The name is cut to the 3 bytes of the buffer, which leaves no room for a terminating zero; the
  // string has to be built with its length.
  EXPECT_EQ(std::string(buf, 3), "abc");
}

// Deflate reduces a directory to its handle bytes, and Inflate rebuilds it from those and a path.
// The path is kept as given, trailing slash included, while the name is its last part:
// "/data/dir/" gives "dir". An empty path gives "." and one of slashes alone gives "/". The
// rebuilt directory has no parent, so code using it must cope with null there.
TEST_F(FaultyServerTest, CompressorRoundTrip) {
  auto c = fs_->GetDirInflator();
  auto d = File("DIRA", "a");
  auto v = c->Deflate(d);
  ASSERT_EQ(v.err, nullptr);
  EXPECT_EQ(v.value, "DIRA");
  auto back = c->Inflate("/data/dir/", v.value);
  ASSERT_EQ(back.err, nullptr);
  EXPECT_EQ(back.value->Name(), "dir");
  EXPECT_EQ(back.value->Path(), "/data/dir/");
  EXPECT_EQ(back.value->Parent(), nullptr);
  EXPECT_EQ(back.value->Type(), XOQType::kDirectory);
  EXPECT_EQ(static_cast<NfsFile&>(*back.value).fh().Opaque, "DIRA");
  EXPECT_EQ(c->Inflate("", "x").value->Name(), ".");
  EXPECT_EQ(c->Inflate("//", "x").value->Name(), "/");
}

}  // namespace
}  // namespace xoq::nfs
