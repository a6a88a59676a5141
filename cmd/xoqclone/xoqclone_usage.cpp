/*
 * Assembles the copier's option help and hands out one shared copy of it. The first call of
 * UsageText runs BuildUsage, which appends the text line by line; later calls return the same
 * string. The chunk size limits and the concurrency defaults are formatted in from constants, and
 * the rest is literal text that has to be kept in step with the option handling by hand.
 */
#include "cmd/xoqclone/xoqclone_usage.h"

#include <fmt/format.h>

#include "cmd/xoqclone/xoqclone_context.h"

namespace xoq::xoqclone {

namespace {

// The local and NFS defaults of the chunks copied at once per file.
constexpr int kLocalChunksDefault = 18;
// Both constants have internal linkage and feed just the help text, so changing them alters what
// is printed and not how many chunks are copied.
constexpr int kNfsChunksDefault = 100;

std::string BuildUsage() {
  std::string t;
  t += "Usage: xoqclone [OPTION]... [-T] SOURCE DEST\n";
  t += "\n";
  t += "Copy SOURCE to DEST.\n";
  t += "\n";
  t += "Options:\n";
  t += " -b, --block-size <count>\n";
  // Lines with figures go through fmt::format, where a literal brace would have to be doubled; the
  // plain literals around them need no such care.
  t += fmt::format("         copy file data in chunks of this many bytes (default {}),\n", kDefaultChunkSize);
  t += fmt::format("         from {}-{}\n", kMinChunkSize, kMaxChunkSize);
  t += " --concurrent-chunks <count>\n";
  t += "         number of chunks of one file copied at once\n";
  t += fmt::format("         (default {} on a local file system, {} on NFS)\n", kLocalChunksDefault, kNfsChunksDefault);
  t += " -f, --force\n";
  t += "         when an existing destination file cannot be written, remove it\n";
  t += "         and create it again\n";
  t += " -n, --no-clobber\n";
  t += "         never overwrite an existing destination\n";
  t += " -P, --no-dereference\n";
  t += "         never follow symbolic links in SOURCE\n";
  t += " -p      the same as --preserve=mode,ownership,timestamps\n";
  t += "     --preserve[=ATTR_LIST]\n";
  t += "         preserve the attributes listed (default: mode,ownership,timestamps)\n";
  t += "     --no-preserve=ATTR_LIST\n";
  t += "         do not preserve the attributes listed\n";
  t += " -R, -r, --recursive\n";
  t += "         copy directories and everything below them\n";
  t += "     --remove-destination\n";
  t += "         remove each existing destination file before creating it\n";
  t += "     --sparse=WHEN\n";
  t += "         control creation of sparse files. See below\n";
  t += " -t, --target-directory=DIRECTORY\n";
  t += "         copy all SOURCE arguments into DIRECTORY\n";
  t += " -T, --no-target-directory\n";
  t += "         treat DEST as a normal file\n";
  t += " -v, --verbose\n";
  t += "         print what is done\n";
  t += "     --version\n";
  t += "         print version information and exit\n";
  t += "     --help\n";
  t += "         print this help and exit\n";
  t += "\n";
  t += "WHEN is auto, always or never. With auto (the default), a source that a\n";
  t += "simple heuristic finds sparse gets a sparse copy: its all-zero chunks\n";
  t += "become holes. With always, every long enough run of zero bytes becomes a\n";
  t += "hole, whatever the source. With never, no sparse file is created: every\n";
  t += "byte of the copy is written.\n";
  t += "\n";
  return t;
}

}  // namespace

const std::string& UsageText() {
  // The static is initialized once, even when several threads make the first call together, so
  // callers may keep the reference until static destruction.
  static const std::string text = BuildUsage();
  return text;
}

}  // namespace xoq::xoqclone
