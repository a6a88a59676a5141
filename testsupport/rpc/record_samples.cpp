/*
 * Builds a table of filled-in wire records, so that a test can encode, decode and compare them in
 * one loop without knowing their types. AllRecordSamples fills plain structs and passes them to
 * Make, which hides the type behind closures that create an empty record and check a decoded one.
 * Small builders supply the nested handles and attributes. The values are picked so that fields of
 * the same type mostly differ, which lets the comparison notice swapped or shortened fields.
 */
#include "testsupport/rpc/record_samples.h"

#include "pkgs/xoqcore/nfs/wire/records_mount.h"
#include "pkgs/xoqcore/nfs/wire/records_nfs3_args.h"
#include "pkgs/xoqcore/nfs/wire/records_nfs3_readdir.h"
#include "pkgs/xoqcore/nfs/wire/records_nfs3_results.h"
#include "pkgs/xoqcore/nfs/wire/records_nfslog.h"
#include "pkgs/xoqcore/nfs/wire/records_portmap.h"
#include "pkgs/xoqcore/nfs/wire/records_rpc.h"

namespace xoq::testsupport {

using namespace xoq::nfs;  // NOLINT: a table of every record type

namespace {

// T needs a default constructor, operator== and both the Serializable and Deserializable bases.
// The equals closure shares ownership of the value, so it works after the sample's own pointer is
// gone. Its dynamic_cast is to a reference, so a decoded record of another type throws
// std::bad_cast instead of comparing unequal.
template <class T>
RecordSample Make(std::string name, T v, bool reads_all = true) {
  auto sp = std::make_shared<T>(std::move(v));
  RecordSample s;
  s.name = std::move(name);
  s.value = sp;
  s.fresh = [] { return std::make_shared<T>(); };
  s.equals = [sp](const Deserializable& d) { return dynamic_cast<const T&>(d) == *sp; };
  s.reads_all = reads_all;
  return s;
}

// The call body and the AuthUnix body are nested records: wrap them.
template <class T>
struct Wrapper : XdrMessage<Wrapper<T>> {
  // Encode and Decode forward to v, so the wrapper adds no bytes of its own. The XdrMessage base
  // supplies the interfaces that Make stores pointers to.
  T v;
  void Encode(XdrEncoder& enc) const { v.Encode(enc); }
  void Decode(XdrDecoder& dec) { v.Decode(dec); }
  bool operator==(const Wrapper&) const = default;
};

Nfs_Fh3 Fh(const char* s) { return Nfs_Fh3{s}; }

// Both halves are present and differ, for example Size 4096 before and 0x123456789 after, so a
// decoder that mixes them up fails the comparison.
Wcc_Data SampleWcc() {
  Wcc_Data w;
  w.Before.HasAttr = true;
  w.Before.Attributes.Size = 4096;
  w.Before.Attributes.Mtime = {100, 200};
  w.Before.Attributes.Ctime = {300, 400};
  w.After.HasAttr = true;
  w.After.Attributes = SampleFattr3(77);
  return w;
}

Sattr3 SampleSattr() {
  Sattr3 s;
  s.SetMode = {true, 0755};
  s.SetUid = {true, 1000};
  s.SetGid = {true, 100};
  // Needs more than 32 bits, so losing the upper word of the size would show.
  s.SetSize = {true, 1ull << 40};
  // In NFSv3 a time value follows on the wire just for SET_TO_CLIENT_TIME, so this choice makes
  // the two times part of the encoding.
  s.SetAtime = {SET_TO_CLIENT_TIME, {5, 6}};
  s.SetMtime = {SET_TO_CLIENT_TIME, {7, 8}};
  return s;
}

// Callers pass different ids so that two attribute blocks in one record can be told apart, as with
// 2 and 3 in the LOOKUPres sample.
Post_Op_Attr Attr(uint64_t id) {
  Post_Op_Attr a;
  a.HasAttr = true;
  a.Attributes = SampleFattr3(id);
  return a;
}

}  // namespace

Fattr3 SampleFattr3(uint64_t fileid) {
  Fattr3 a;
  a.Type3 = NF3REG;
  a.Mode = 0644;
  a.Nlink = 2;
  a.Uid = 1000;
  a.Gid = 1001;
  // Spans both words of a 64-bit XDR integer: the upper is 1 and the lower 0x23456789, so dropping
  // or swapping them changes the value.
  a.Size = 0x123456789ull;
  a.Used = 0x200000ull;
  a.Rdev = {8, 1};
  a.Fsid = 0xfeedfacecafebeefull;
  a.Fileid = fileid;
  a.Atime = {1700000000, 1};
  // 999999999 is the largest nanosecond count below a full second.
  a.Mtime = {1700000001, 999999999};
  a.Ctime = {1700000002, 3};
  return a;
}

std::vector<RecordSample> AllRecordSamples() {
  std::vector<RecordSample> out;

  Wrapper<CallBody> call;
  call.v = CallBody{kRpcVersion, kNfsProgram, kNfsVersion, NFSPROC3_READ,
                    AuthUnix{7, "host", 1000, 100, {4, 24, 27}}.Auth(), AuthNull()};
  out.push_back(Make("CallBody", call));
  Wrapper<AuthUnix> au;
  // The name has 7 bytes, so XDR adds one byte of padding; "host" in the credential above has 4
  // and needs none.
  au.v = AuthUnix{0xdeadbeef, "machine", 0, 0, {1, 2, 3, 4, 5}};
  out.push_back(Make("AuthUnix", au));

  Mapping m;
  m.Prog = kNfsProgram;
  m.Vers = kNfsVersion;
  out.push_back(Make("Mapping", m));
  GETPORTres port;
  port.Val = 2049;
  out.push_back(Make("GETPORTres", port));

  MountPath mp;
  mp.Path = "/export/data";
  out.push_back(Make("MountPath", mp));
  Mountres3 mr;
  mr.Fh = Fh("root-handle-0123456789");
  mr.Auth_Flavors = 2;
  // With two flavours the decoder leaves some of the encoding unread, so a cut at the very end
  // need not fail. The copy below has none and keeps the default of true.
  out.push_back(Make("Mountres3", mr, /*reads_all=*/false));
  Mountres3 mr0 = mr;
  mr0.Auth_Flavors = 0;
  out.push_back(Make("Mountres3/no flavours", mr0));
  Mountres3 mrm;
  mrm.Status = kStatusWithMessage;
  mrm.ErrMsg = "export not found";
  out.push_back(Make("Mountres3/-1", mrm));

  GETATTRargs ga;
  ga.Fh = Fh("fh1");
  out.push_back(Make("GETATTRargs", ga));
  SETATTR3args sa;
  sa.Object = Fh("fh2");
  sa.New_Attributes = SampleSattr();
  out.push_back(Make("SETATTR3args", sa));
  Diropargs3 da;
  da.Dir = Fh("dirfh");
  da.Name = "name.txt";
  out.push_back(Make("Diropargs3", da));
  ACCESS3args aa;
  aa.Object = Fh("obj");
  aa.Access = ACCESS3_READ | ACCESS3_MODIFY | ACCESS3_EXTEND;
  out.push_back(Make("ACCESS3args", aa));
  READLINKargs rla;
  rla.Symlink = Fh("link");
  out.push_back(Make("READLINKargs", rla));
  READ3args ra;
  ra.File = Fh("file");
  ra.Offset = 1ull << 33;
  ra.Count = 1 << 20;
  out.push_back(Make("READ3args", ra));
  static const std::string kWriteData = "hello, world";
  WRITE3args wa;
  wa.File = Fh("file");
  wa.Offset = 12345;
  // Must agree with the length of Data, here 12 bytes.
  wa.Count = static_cast<uint32_t>(kWriteData.size());
  wa.Data = kWriteData;
  out.push_back(Make("WRITE3args", wa));
  CREATEargs ca;
  ca.Where = da;
  // Sets the mode and leaves the other attributes at their defaults, unlike MKDIRargs, which uses
  // the full SampleSattr.
  ca.How.Attr.SetMode = {true, 0775};
  out.push_back(Make("CREATEargs", ca));
  MKDIRargs mka;
  mka.Where = da;
  mka.Attributes = SampleSattr();
  out.push_back(Make("MKDIRargs", mka));
  SYMLINKargs sla;
  sla.Where = da;
  sla.Attributes.SetMode = {true, 0777};
  sla.Sym_data = "../target/of/link";
  out.push_back(Make("SYMLINKargs", sla));
  LINKargs la;
  la.File = Fh("existing");
  la.Link = da;
  out.push_back(Make("LINKargs", la));
  READDIR3args rda;
  rda.Dir = Fh("dir");
  rda.Cookie = 42;
  // Eight different bytes, so a mistake in byte order cannot go unnoticed.
  rda.Cookieverf = 0x0102030405060708ull;
  rda.Count = 32768;
  out.push_back(Make("READDIR3args", rda));
  READDIRPLUS3args rdpa;
  rdpa.Dir = Fh("dir");
  rdpa.Cookie = 43;
  rdpa.Cookieverf = 0x1112131415161718ull;
  rdpa.Dircount = 32768;
  rdpa.Maxcount = 32768;
  out.push_back(Make("READDIRPLUS3args", rdpa));
  FSINFOargs fa;
  fa.Fh = Fh("root");
  out.push_back(Make("FSINFOargs", fa));
  NFS3PROCLOGargs lga;
  lga.Version = "2.1.1";
  lga.ToolId = 6;
  lga.NfsVers = "3";
  out.push_back(Make("NFS3PROCLOGargs", lga));

  GETATTRres gr;
  gr.Attributes = SampleFattr3(1);
  out.push_back(Make("GETATTRres", gr));
  SETATTR3res sr;
  sr.Obj_Wcc = SampleWcc();
  out.push_back(Make("SETATTR3res", sr));
  LOOKUPres lr;
  lr.Object = Fh("found");
  lr.Obj_Attributes = Attr(2);
  lr.Dir_Attributes = Attr(3);
  out.push_back(Make("LOOKUPres", lr));
  LOOKUPres lrm;
  lrm.Status = kStatusWithMessage;
  lrm.ErrMsg = "no";
  out.push_back(Make("LOOKUPres/-1", lrm));
  LOOKUPres lrn;
  lrn.Status = NFS3ERR_NOENT;
  out.push_back(Make("LOOKUPres/NOENT", lrn));
  ACCESS3res acr;
  acr.Obj_Attributes = Attr(4);
  acr.Access = ACCESS3_READ;
  out.push_back(Make("ACCESS3res", acr));
  READLINKres rlr;
  rlr.Sym_Attr = Attr(5);
  rlr.Sym_data = "/abs/target";
  out.push_back(Make("READLINKres", rlr));
  {
    // Data is a span and owns nothing, so the bytes are static to outlive this function, and
    // non-const because the span is over mutable uint8_t. The 13 bytes also call for 3 bytes of
    // XDR padding.
    static std::string kReadData = "0123456789abc";
    READ3res rr;
    rr.File_Attributes = Attr(6);
    rr.Count = static_cast<uint32_t>(kReadData.size());
    rr.Eof = true;
    rr.Data = std::span(reinterpret_cast<uint8_t*>(kReadData.data()), kReadData.size());
    rr.DataLength = rr.Count;
    RecordSample s = Make("READ3res", rr);
    // Replaces the closure from Make, whose record would have an empty span and no room for the 13
    // bytes. Owned carries the 64-byte buffer along, so the span stays valid as long as the record
    // does. As it derives from READ3res, the cast in equals still succeeds.
    s.fresh = [] {
      auto buf = std::make_shared<std::vector<uint8_t>>(64);
      struct Owned : READ3res {
        std::shared_ptr<std::vector<uint8_t>> keep;
      };
      auto r = std::make_shared<Owned>();
      r->keep = buf;
      r->Data = std::span(buf->data(), buf->size());
      return std::shared_ptr<Deserializable>(r);
    };
    out.push_back(s);
  }
  WRITE3res wr;
  wr.File_Wcc = SampleWcc();
  wr.Count = 12;
  wr.Committed = FILE_SYNC;
  wr.Verf = 0xa1a2a3a4a5a6a7a8ull;
  out.push_back(Make("WRITE3res", wr));
  CREATEres cr;
  cr.Obj.HasHandle = true;
  cr.Obj.Handle = Fh("new");
  cr.Obj_Attributes = Attr(8);
  cr.Dir_Wcc = SampleWcc();
  out.push_back(Make("CREATEres", cr));
  REMOVEres rmr;
  rmr.Dir_Wcc = SampleWcc();
  out.push_back(Make("REMOVEres", rmr));
  LINKres lkr;
  lkr.Post_op_attr = Attr(9);
  lkr.Linkdir_wcc = SampleWcc();
  out.push_back(Make("LINKres", lkr));
  // The copy keeps the attributes and the directory data under a failure status, so they are
  // tested on that path too.
  LINKres lkf = lkr;
  lkf.Status = NFS3ERR_EXIST;
  out.push_back(Make("LINKres/EXIST", lkf));
  READDIR3res rdr;
  rdr.Dir_Attributes = Attr(10);
  rdr.Cookieverf = 0x0102030405060708ull;
  rdr.Reply.Entries = {{1, ".", 1}, {2, "..", 2}, {3, "file", 3}};
  rdr.Reply.Eof = true;
  out.push_back(Make("READDIR3res", rdr));
  // No entries and Eof false: a reply that lists nothing yet does not claim the end of the
  // directory.
  READDIR3res rde;
  rde.Reply.Eof = false;
  out.push_back(Make("READDIR3res/empty", rde));
  READDIRPLUS3res rdpr;
  rdpr.Dir_Attributes = Attr(11);
  rdpr.Cookieverf = 99;
  Entryplus3 e1;
  e1.Fileid = 12;
  e1.Name = "a";
  e1.Cookie = 1;
  e1.Name_Attributes = Attr(12);
  e1.Name_Handle.HasHandle = true;
  e1.Name_Handle.Handle = Fh("ha");
  // Leaves the attributes and handle at their defaults, so one reply mixes an entry that has them
  // with one that does not.
  Entryplus3 e2;
  e2.Fileid = 13;
  e2.Name = "no-attrs";
  e2.Cookie = 2;
  rdpr.Reply.Entries = {e1, e2};
  rdpr.Reply.Eof = true;
  out.push_back(Make("READDIRPLUS3res", rdpr));
  FSINFOres fr;
  fr.Obj_Attributes = Attr(14);
  fr.Rtmax = 64 << 20;
  fr.Rtpref = 1 << 20;
  fr.Rtmult = 4096;
  fr.Wtmax = 64 << 20;
  fr.Wtpref = 1 << 20;
  fr.Wtmult = 4096;
  fr.Dtpref = 32768;
  fr.Maxfilesize = 1ull << 46;
  fr.Time_Delta = {0, 1};
  fr.Properties = 0x1b;
  out.push_back(Make("FSINFOres", fr));
  NFS3PROCLOGres lgr;
  lgr.Version = 3;
  out.push_back(Make("NFS3PROCLOGres", lgr));
  NFS3PROCLOGres lgm;
  lgm.Status = kStatusWithMessage;
  lgm.ErrMsg = "unknown tool";
  out.push_back(Make("NFS3PROCLOGres/-1", lgm));
  return out;
}

}  // namespace xoq::testsupport
