// The copier's command line: options, the preserve lists, the checks of
// option combinations and of the tuning options, and the operand rules.
#include "cmd/xoqclone/xoqclone_context.h"

#include <fmt/format.h>

#include "cmd/xoqclone/xoqclone_usage.h"
#include "pkgs/xoqcore/cmdline/strict_number.h"
#include "pkgs/xoqcore/common/output.h"

namespace xoq::xoqclone {

namespace {

// Turns the words of the command line into the fields that the copy reads, and refuses bad
// combinations before anything is copied. RewriteArgs adjusts and keeps the words, RegisterFlags
// binds each option to a field, and Run then derives the preserve choices, chunk size, sources and
// destination from those fields before handing over to run(). The order matters, because Run reads
// both the parsed fields and the words kept by RewriteArgs. A refusal is printed where it is found
// and recorded as exit code 1 in the shared command context.
constexpr int64_t kDefaultConcurrentFiles = 1500;
constexpr int64_t kDefaultConcurrentChunks = 100;
constexpr int64_t kDefaultConcurrentCopies = 200;
constexpr int64_t kDefaultReqQueueSize = 1000;
constexpr int64_t kLocalConcurrentFiles = 40;
constexpr int64_t kLocalConcurrentChunks = 18;
constexpr int64_t kLocalReqQueueSize = 2000;
constexpr int64_t kTuningMin = 1;
constexpr int64_t kTuningMax = 1000000;

// The names are constants because registration and the range errors both use them, so a message
// names the option exactly as it is typed.
constexpr char kFlagConcurrentFiles[] = "xoq-experimental-n-concurrent-files";
constexpr char kFlagConcurrentChunks[] = "xoq-experimental-n-concurrent-chunks";
constexpr char kFlagConcurrentChunksShort[] = "concurrent-chunks";
constexpr char kFlagConcurrentCopies[] = "xoq-experimental-n-concurrent-copies";
constexpr char kFlagReqQueueSize[] = "xoq-experimental-req-queue-size";

// Everything after "--" is an operand, even a word that looks like an
// option: such a file must be copied under its own name.
constexpr char kEndOfOptions[] = "--";

// Both bounds are inclusive: 1 and 1000000 pass, 0 and 1000001 are refused.
Error OutOfRange(const char* name) {
  return Errorf("invalid value for flag {}: must be between {} and {}", name, kTuningMin, kTuningMax);
}

}  // namespace

ProgramInfo XoqcloneProgramInfo() {
  ProgramInfo info;
  info.name = "xoqclone";
  info.usage = UsageText();
  info.run_failure = "{}\n";
  return info;
}

Result<std::unique_ptr<Program>> xoqcloneContext::New() {
  return std::unique_ptr<Program>(new xoqcloneContext(NewCommandContext()));
}

// The body has to use ctx_, since the parameter ctx is already moved from and empty by then.
xoqcloneContext::xoqcloneContext(std::shared_ptr<CommandContext> ctx) : ctx_(std::move(ctx)) {
  // One factory for the sources and the destination.
  dstFsService = NewFsService(kToolIdXoqclone, ctx_);
}

// Gives a bare --preserve its list in the same word, so that the operand after it is not taken as
// the list: "--preserve a c" keeps a as the source. The rewritten words are also stored in args_,
// where Run later counts repeated target options.
std::vector<std::string> xoqcloneContext::RewriteArgs(std::vector<std::string> args) {
  for (std::string& a : args) {
    if (a == kEndOfOptions) break;
    if (a == "--preserve") a = "--preserve=mode,ownership,timestamps";
  }
  args_ = args;
  return args;
}

void xoqcloneContext::RegisterFlags(cmdline::FlagSet& flags) {
  // Taken as text, not as a number, so that Run can parse it strictly and an error can quote what
  // was typed, such as '0x400'.
  flags.String(&blockSizeText, "block-size", 'b', "0", "size of the chunks file data is copied in, in bytes");
  flags.Bool(&isVerbose, "verbose", 'v', false, "print what is done");
  flags.Bool(&force, "force", 'f', false, "replace an existing destination file that cannot be written");
  flags.Bool(&noClobber, "no-clobber", 'n', false, "never overwrite an existing destination");
  flags.Bool(&destNotDir, "no-target-directory", 'T', false, "treat DEST as a normal file");
  flags.Bool(&noDereferenceLinks, "no-dereference", 'P', false, "never follow symbolic links in SOURCE");
  flags.Bool(&removedest, "remove-destination", 0, false, "remove each existing destination file first");
  flags.Bool(&pFlag, "p", 'p', false, "preserve mode, ownership and timestamps");
  flags.StringSlice(&preserveList, "preserve", 0, {}, "attributes to preserve");
  flags.StringSlice(&noPreserveList, "no-preserve", 0, {}, "attributes not to preserve");
  flags.String(&destDir, "target-directory", 't', "", "copy all SOURCE arguments into this directory");
  flags.Bool(&recursiveLower, "recursive", 'r', false, "copy directories");
  flags.Bool(&recursiveUpper, "Recursive", 'R', false, "copy directories");
  flags.String(&sparseModeOpt, "sparse", 0, "auto", "when to create sparse files: auto, always or never");
  flags.Int64(&maxConcurrentFiles, kFlagConcurrentFiles, 0, kDefaultConcurrentFiles, "files copied at once");
  // One value behind both names.
  flags.Int64(&maxConcurrentChunks, kFlagConcurrentChunks, 0, kDefaultConcurrentChunks,
              "chunks of one file copied at once");
  flags.Int64(&maxConcurrentChunks, kFlagConcurrentChunksShort, 0, kDefaultConcurrentChunks,
              "chunks of one file copied at once");
  flags.Int64(&maxConcurrentCopies, kFlagConcurrentCopies, 0, kDefaultConcurrentCopies,
              "files of more than one chunk copied at once");
  flags.Int64(&reqQueueSize, kFlagReqQueueSize, 0, kDefaultReqQueueSize, "files waiting for their data copy");
}

// A refused command line still returns nullptr: the message is already printed and the exit code
// set, so returning an error as well would report it twice. Only the final run() can hand an error
// to the caller.
Error xoqcloneContext::Run(const cmdline::FlagSet& flags) {
  const bool preserveGiven = flags.Changed("preserve");
  const bool noPreserveGiven = flags.Changed("no-preserve");
  if ((preserveGiven || pFlag) && noPreserveGiven) {
    PrintError("cannot specify both preserve and no-preserve\n");
    ctx_->SetReturnValue(1);
    return nullptr;
  }

  // The items both lists share; false when the run must stop.
  auto item = [this](const std::string& name, bool on) {
    if (name == "mode") {
      preserveOptions[0] = on;
      // Remembered apart from the option itself, because processDir then gives a newly created
      // folder 0777 without the umask bits, for example 0755 under umask 022, instead of asking
      // for default permissions.
      if (!on) explicitNoPreserveMode = true;
    } else if (name == "ownership") {
      preserveOptions[1] = on;
    } else if (name == "timestamps") {
      preserveOptions[2] = on;
    } else if (name == "all" || name == "links" || name == "xattr" || name == "context") {
      // Not a refusal: the item is skipped and the rest of the list still counts, so "all,mode"
      // prints this and preserves the mode.
      PrintError(fmt::format("preserve {} not yet implemented, skip\n", name));
    } else {
      PrintError(fmt::format("unknown preserve option '{}'\n", name));
      ctx_->SetReturnValue(1);
      return false;
    }
    return true;
  };
  // Tested first, so with -p the --preserve list is never read and an unknown name in it goes
  // unreported.
  if (pFlag) {
    preserve = true;
    preserveOptions[0] = preserveOptions[1] = preserveOptions[2] = true;
  } else if (preserveGiven) {
    preserve = true;
    for (const std::string& name : preserveList) {
      if (!item(name, true)) return nullptr;
    }
  } else if (noPreserveGiven) {
    // Starts from all three and clears the named ones: --no-preserve=mode leaves false, true,
    // true. The preserve switch is not set on this path.
    preserveOptions[0] = preserveOptions[1] = preserveOptions[2] = true;
    for (const std::string& name : noPreserveList) {
      if (!item(name, false)) return nullptr;
    }
  }

  isRecursive = recursiveLower || recursiveUpper;
  if (isRecursive) noDereferenceLinks = true;

  Result<uint64_t> block = cmdline::ParseStrictUint(blockSizeText, 64);
  chunkSize = block.value;
  // Only recorded here; processFlags reports it, after its warning about -n with -f and together
  // with the usage.
  blockSizeInvalid = block.err != nullptr;

  int targets = 0;
  for (const std::string& a : args_) {
    if (a == kEndOfOptions) break;
    if (a == "-t" || a.rfind("--target-directory", 0) == 0) {
      // Comparing with exactly 2 prints the message once, however many more targets follow, and
      // the run goes on.
      if (++targets == 2) PrintError("multiple target directories specified\n");
    }
  }

  if (Error err = processFlags()) {
    PrintError(ErrorText(err) + "\n");
    PrintError(flags.Usage());
    ctx_->SetReturnValue(1);
    return nullptr;
  }

  const std::vector<std::string>& operands = flags.Operands();
  if (destNotDir && operands.size() > 2) {
    Stdout().Write(fmt::format("extra operand '{}'\n", operands[2]));
    // With -T the destination is one file: copying a second source onto
    // it would write both into the same copy at once.
    ctx_->SetReturnValue(1);
    return nullptr;
  }

  // With a target directory every operand is a source, and the list may be empty. Without one, the
  // last operand is the destination, so "a b d" copies a and b to d.
  if (!destDir.empty()) {
    dstPath = destDir;
    srcPaths = operands;
  } else if (operands.empty()) {
    Stdout().Write("xoqclone: missing file operand\nTry 'xoqclone --help' for more information\n");
    PrintError(flags.Usage());
    ctx_->SetReturnValue(1);
    return nullptr;
  } else if (operands.size() == 1) {
    Stdout().Write(fmt::format("missing destination file operand after {}\n", operands[0]));
    PrintError(flags.Usage());
    ctx_->SetReturnValue(1);
    return nullptr;
  } else {
    dstPath = operands.back();
    srcPaths.assign(operands.begin(), operands.end() - 1);
  }

  // These lists run parallel to srcPaths, one slot per source, so they can be sized only once the
  // sources are settled.
  resolvedSrcPaths.assign(srcPaths.size(), std::string());
  srcPrintPathInfos.assign(srcPaths.size(), nullptr);
  dstPrintPathInfos.assign(srcPaths.size(), nullptr);
  srcCheckSpecialDirs.assign(srcPaths.size(), false);
  resolvedDstPath = dstPath;
  // Drops a single "/": "d/" becomes "d", and "/" becomes empty. resolvedDstPath was set before
  // this and keeps the text as typed.
  if (!dstPath.empty() && dstPath.back() == '/') dstPath.pop_back();

  // All sources are checked before run() starts, so a "/" late in the list stops the earlier ones
  // from being copied too. "/." passes.
  for (const std::string& src : srcPaths) {
    if (src == "/") {
      PrintError("Can't use '/' as a source. '/.' will probably do what you want\n");
      ctx_->SetReturnValue(1);
      return nullptr;
    }
  }
  return run();
}

// Returns the first refusal for Run to print with the usage. The clash of -n and -f is only a
// warning: force is cleared, so later steps see -n alone.
Error xoqcloneContext::processFlags() {
  if (noClobber && force) {
    PrintError("warning: force(-f) ignored when no-clobber(-n) specified\n");
    force = false;
  }
  if (blockSizeInvalid) return Errorf("Invalid value for --block-size/-b option: '{}'", blockSizeText);
  // Zero is exempt from the bounds because it selects the default chunk size.
  if (chunkSize != 0 && (chunkSize < kMinChunkSize || chunkSize > kMaxChunkSize)) {
    return Errorf("Invalid value for --block-size/-b option: '{}'", chunkSize);
  }
  if (!destDir.empty() && destNotDir) {
    return NewError("Error: cannot combine --target-directory (-t) and --no-target-directory (-T)");
  }
  return nullptr;
}

Error xoqcloneContext::CheckExperimentalFlags() {
  if (maxConcurrentFiles < kTuningMin || maxConcurrentFiles > kTuningMax) return OutOfRange(kFlagConcurrentFiles);
  // One value sits behind two names, so both are passed for the error to name the one that was
  // given.
  if (Error err = ctx_->CheckIntFlagBoundariesForAlias(maxConcurrentChunks, kTuningMin, kTuningMax,
                                                       {kFlagConcurrentChunks, kFlagConcurrentChunksShort})) {
    return err;
  }
  if (maxConcurrentCopies < kTuningMin || maxConcurrentCopies > kTuningMax) return OutOfRange(kFlagConcurrentCopies);
  if (reqQueueSize < kTuningMin || reqQueueSize > kTuningMax) return OutOfRange(kFlagReqQueueSize);
  return nullptr;
}

// A value equal to the general default counts as not chosen, so even a typed
// --concurrent-chunks=100 becomes 18, while 101 stays. The limit on concurrent copies has no local
// counterpart and is left alone.
void xoqcloneContext::SetHiddenFlagsToLocalDefaults() {
  if (maxConcurrentFiles == kDefaultConcurrentFiles) maxConcurrentFiles = kLocalConcurrentFiles;
  if (maxConcurrentChunks == kDefaultConcurrentChunks) maxConcurrentChunks = kLocalConcurrentChunks;
  if (reqQueueSize == kDefaultReqQueueSize) reqQueueSize = kLocalReqQueueSize;
}

// The result becomes the exit code of the process in main.
int DoMain(const std::vector<std::string>& args) {
  return DriveProgram(XoqcloneProgramInfo(), xoqcloneContext::New, args);
}

}  // namespace xoq::xoqclone
