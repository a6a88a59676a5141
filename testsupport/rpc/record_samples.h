// One filled-in value of every wire record, for round-trip tests, fuzz
// seeds and fake servers.
#ifndef TESTSUPPORT_RPC_RECORD_SAMPLES_H_
#define TESTSUPPORT_RPC_RECORD_SAMPLES_H_

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pkgs/xoqcore/nfs/wire/records_base.h"
#include "pkgs/xoqcore/nfs/wire/records_nfs3_common.h"

namespace xoq::testsupport {

struct RecordSample {
  std::string name;
  // The filled-in value.
  std::shared_ptr<nfs::Serializable> value;
  // A fresh empty record of the same type to decode into (a READ3res comes
  // with a buffer of its own).
  std::function<std::shared_ptr<nfs::Deserializable>()> fresh;
  // Whether a decoded record equals the value.
  std::function<bool(const nfs::Deserializable& decoded)> equals;
  // True when decoding reads every byte the encoding wrote (so that every
  // truncation must fail).
  bool reads_all = true;
};

// Every argument and result record, with every optional member present
// and, for results, status 0; plus status -1 and failure variants.
std::vector<RecordSample> AllRecordSamples();

// A Fattr3 with distinct values in every field.
nfs::Fattr3 SampleFattr3(uint64_t fileid);

}  // namespace xoq::testsupport

#endif  // TESTSUPPORT_RPC_RECORD_SAMPLES_H_
