// Every decoder of the NFS wire, by name, for the fuzz targets and their
// seed corpus: the first input byte picks one (modulo the count), the rest
// is the record it decodes.
#ifndef FUZZ_WIRE_DECODERS_H_
#define FUZZ_WIRE_DECODERS_H_

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pkgs/xoqcore/nfs/wire/records_mount.h"
#include "pkgs/xoqcore/nfs/wire/records_nfs3_args.h"
#include "pkgs/xoqcore/nfs/wire/records_nfs3_readdir.h"
#include "pkgs/xoqcore/nfs/wire/records_nfs3_results.h"
#include "pkgs/xoqcore/nfs/wire/records_nfslog.h"
#include "pkgs/xoqcore/nfs/wire/records_portmap.h"
#include "pkgs/xoqcore/nfs/wire/records_rpc.h"
#include "pkgs/xoqcore/nfs/wire/rpc_message.h"

namespace xoq::fuzz {

// One selectable decoder. A run reports no result: decode errors are dropped, since malformed
// input is expected here.
struct WireDecoder {
  std::string name;
  // Works on the caller's decoder by reference, so the caller can check afterwards how much of the
  // record remains.
  std::function<void(nfs::XdrDecoder&)> run;
};

// Fits any T that can be default-constructed and has Unmarshal(XdrDecoder&). Each run decodes into
// a fresh T, so nothing carries over from one input to the next.
template <class T>
WireDecoder DecoderOf(std::string name) {
  return {std::move(name), [](nfs::XdrDecoder& dec) {
            T r;
            r.Unmarshal(dec);
          }};
}

inline const std::vector<WireDecoder>& WireDecoders() {
  using namespace xoq::nfs;  // NOLINT
  // The position in this list is the selector: with 35 entries a first byte of 38 gives 38 % 35 =
  // 3, GETPORTres. Adding, removing or moving an entry therefore changes which decoder a stored
  // input reaches. The list must not become empty, as its size is the divisor.
  static const std::vector<WireDecoder> kAll = {
      // The client's whole path for a reply: id, header, then a result.
      {"reply", [](XdrDecoder& dec) {
         dec.Uint32();
         // A header that yields an error ends the run, so the result is decoded only after an
         // accepted reply.
         if (DecodeReplyHeader(dec)) return;
         LOOKUPres r;
         r.Unmarshal(dec);
       }},
      // READ data into a buffer that ASan bounds exactly.
      {"READ3res", [](XdrDecoder& dec) {
         // Declared before the result so that it outlives the span pointing into it.
         auto buf = std::make_unique<uint8_t[]>(1000);
         READ3res r;
         // The destination must be set before Unmarshal, which DecoderOf has no step for; hence
         // the entry of its own.
         r.Data = std::span(buf.get(), 1000);
         r.Unmarshal(dec);
       }},
      {"call", [](XdrDecoder& dec) {
         // Call headers are decoded by a free function rather than an Unmarshal method, so
         // DecoderOf does not fit here either.
         CallHeader h;
         DecodeCallHeader(dec, &h);
       }},
      DecoderOf<GETPORTres>("GETPORTres"),
      DecoderOf<Mountres3>("Mountres3"),
      DecoderOf<GETATTRres>("GETATTRres"),
      DecoderOf<SETATTR3res>("SETATTR3res"),
      DecoderOf<LOOKUPres>("LOOKUPres"),
      DecoderOf<ACCESS3res>("ACCESS3res"),
      DecoderOf<READLINKres>("READLINKres"),
      DecoderOf<WRITE3res>("WRITE3res"),
      DecoderOf<CREATEres>("CREATEres"),
      DecoderOf<REMOVEres>("REMOVEres"),
      DecoderOf<LINKres>("LINKres"),
      DecoderOf<READDIR3res>("READDIR3res"),
      DecoderOf<READDIRPLUS3res>("READDIRPLUS3res"),
      DecoderOf<FSINFOres>("FSINFOres"),
      DecoderOf<NFS3PROCLOGres>("NFS3PROCLOGres"),
      DecoderOf<Mapping>("Mapping"),
      DecoderOf<MountPath>("MountPath"),
      DecoderOf<GETATTRargs>("GETATTRargs"),
      DecoderOf<SETATTR3args>("SETATTR3args"),
      DecoderOf<Diropargs3>("Diropargs3"),
      DecoderOf<ACCESS3args>("ACCESS3args"),
      DecoderOf<READLINKargs>("READLINKargs"),
      DecoderOf<READ3args>("READ3args"),
      DecoderOf<WRITE3args>("WRITE3args"),
      DecoderOf<CREATEargs>("CREATEargs"),
      DecoderOf<MKDIRargs>("MKDIRargs"),
      DecoderOf<SYMLINKargs>("SYMLINKargs"),
      DecoderOf<LINKargs>("LINKargs"),
      DecoderOf<READDIR3args>("READDIR3args"),
      DecoderOf<READDIRPLUS3args>("READDIRPLUS3args"),
      DecoderOf<FSINFOargs>("FSINFOargs"),
      DecoderOf<NFS3PROCLOGargs>("NFS3PROCLOGargs"),
  };
  return kAll;
}

}  // namespace xoq::fuzz

#endif  // FUZZ_WIRE_DECODERS_H_
