/*
 * Checks NfsTwin with a shell script in place of a real program, once over each backend. The
 * script picks its backend from /proc/self/mounts, so its log shows whether the private mount
 * table was still in force after exec. The cases cover the arguments, output and log of a run, a
 * run as another user, and a table changed before a run.
 */
#include "testsupport/e2e/nfs_twin.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "testsupport/tree/manifest.h"
#include "testsupport/tree/tree_builder.h"

namespace xoq::testsupport {
namespace {

using ::testing::HasSubstr;

// A stand-in for a program: it logs the backend its mount table makes of
// the folder it is given, the way the suite's programs do, and prints its
// arguments. It reads the table itself (exec keeps the pid), as they do.
constexpr char kFakeProgram[] = R"(#!/bin/sh
log=${1#--debug-log=}
shift
kind="local FS"
while read -r src point type rest; do
  if [ "$type" = nfs ]; then case "$1" in "$point"/*) kind=NFS ;; esac; fi
done < /proc/self/mounts
echo "Created file system of type $kind" >> "$log"
echo "$@"
ls "$1"
)";

class NfsTwinTest : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    XOQ_OPEN_NFS_TWIN(twin_, GetParam());
    // The script lives in the twin's scratch folder, so Open has to succeed first; a skip returns
    // from SetUp before this point.
    program_ = twin_.scratch().Sub("fake");
    ASSERT_EQ(ErrorText(WriteFileAt(program_, kFakeProgram, 0755)), "");
  }
  NfsTwin twin_;
  std::string program_;
};

TEST_P(NfsTwinTest, RunsOverItsBackendOnTheCasesFolder) {
  ASSERT_EQ(ErrorText(BuildTree(twin_.dir(), "t/a=1 t/b/")), "");
  RunResult r = twin_.Run(program_, {twin_.dir() + "/t", "-x"});
  EXPECT_EQ(r.status, 0) << r;
  // The script shifts the log option away, echoes the other two arguments, then lists the folder:
  // a and b.
  EXPECT_EQ(r.out, twin_.dir() + "/t -x\na\nb\n");
  EXPECT_TRUE(twin_.ServedByItsBackend());
  EXPECT_FALSE(twin_.ServedBy(GetParam() == Backend::kNfs ? Backend::kOs : Backend::kNfs));
  if (twin_.env()) {
    EXPECT_EQ(twin_.dir().rfind(twin_.env()->export_dir + "/", 0), 0u) << twin_.dir();
  }
  // Each run has its own log.
  twin_.Run(program_, {twin_.dir() + "/t"});
  // The script appends to its log, so a log shared by both runs would hold the line twice.
  EXPECT_EQ(twin_.DebugLog(), std::string("Created file system of type ") +
                                  (GetParam() == Backend::kNfs ? "NFS" : "local FS") + "\n");
}

TEST_P(NfsTwinTest, AsTheUnprivilegedUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  ASSERT_EQ(ErrorText(BuildTree(twin_.dir(), "t/mine")), "");
  RunOptions o;
  o.args = {twin_.dir() + "/t"};
  o.uid = kUnprivilegedUid;
  RunResult r = twin_.Run(RunnableBy(program_, kUnprivilegedUid, kUnprivilegedGid), o);
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_THAT(r.out, HasSubstr("mine"));
  EXPECT_TRUE(twin_.ServedByItsBackend());
}

TEST_P(NfsTwinTest, TheMountTableCanChange) {
  if (GetParam() != Backend::kNfs) GTEST_SKIP() << "NFS runs only";
  ASSERT_EQ(ErrorText(twin_.SetMountTable("")), "");
  // This still takes the NFS path of RunOver, but the script finds no nfs line in the table and so
  // reports the local backend.
  twin_.Run(program_, {twin_.dir()});
  EXPECT_TRUE(twin_.ServedBy(Backend::kOs));
  EXPECT_EQ(twin_.NfsMountLine("/e", true), twin_.env()->proxy_server + ":/e /e nfs ro,vers=3,addr=" +
                                                twin_.env()->proxy_server + " 0 0\n");
}

INSTANTIATE_TEST_SUITE_P(Backends, NfsTwinTest, BothBackends(), BackendName);

}  // namespace
}  // namespace xoq::testsupport
