/*
 * Builds the one description of the standard tree, then tries to add two devices in separate
 * steps. The description is put together on the first call and shared by later ones.
 */
#include "testsupport/tree/standard_tree.h"

#include <unistd.h>

#include <vector>

#include "testsupport/tree/tree_builder.h"

namespace xoq::testsupport {
namespace {

std::string Make() {
  // Files of growing size with two modes; names that sort differently by
  // bytes and by a locale.
  return "B[size=0,0750,age=2y] a[size=700,0644] _under[size=1400,0750] Zed[size=2100,0644,age=2y] "
         "a10[size=2800,0750] a9[size=3500,0644] .profile[size=4200,0750] 'sp ace'[size=4900,0644] " +
         kNonUtf8Name + "[size=5600,0750] \xc3\xa9t\xc3\xa9[size=6300,0644] " + kLongName +
         "[size=7000,0750] ~tilde[size=7700,0644] "
         "dir/deeper/leaf=leaf dir/f=f[age=400d] .hiddendir/h emptydir/[0700] sticky/[1777] "
         "suid[4755] sgid[2755] recent=r[age=1h] ln->a[age=1h] dln->dir dangling->nowhere "
         "hardlink=>a pipe|[0600] sock[socket]";
}

}  // namespace

const std::string& StandardTreeDescription() {
  static const std::string d = Make();
  return d;
}

Result<StandardTree> BuildStandardTree(const std::string& root, const StandardTreeOptions& options) {
  StandardTree t;
  if (Error e = BuildTree(root, StandardTreeDescription())) return e;
  // An Error is true on failure, so "!" means the entry was made. If the second device fails the
  // first is removed, so made_devices stands for both or neither.
  if (options.devices && ::geteuid() == 0 && !BuildTree(root, "chr[char=1:3]")) {
    t.made_devices = !BuildTree(root, "blk[block=7:0]");
    if (!t.made_devices) ::unlink((root + "/chr").c_str());
  }
  return t;
}

}  // namespace xoq::testsupport
