// The data copier over the OS backend against cp: one file of 1 GiB on
// /dev/shm copied with 1, 4 and 18 chunks in flight (chunks of 128 KiB, the
// global chunk limit on, as for a local copy), and by `cp SRC DST`.
//
// Usage: copier_bench [SIZE_MIB] [RUNS]
// Reports, for each, the median of RUNS (default 5) runs, taken in turn so
// that a change of load on a shared machine hits all alike: wall time, CPU
// time (user + system of the whole process, or of cp) and the rate; and
// the load average before and after, since the machine may be shared. The
// copy is removed before each run; the source is made once and removed at
// the end. XOQ_BENCH_DIR replaces /dev/shm; XOQ_BENCH_NO_REFRESH turns the
// OS backend's attribute refresh after each write off. Run by hand; never
// in CI.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "pkgs/xoqclone/data_copier.h"
#include "pkgs/xoqclone/xoqclone_file.h"
#include "pkgs/xoqcore/common/channel.h"
#include "pkgs/xoqcore/common/debug_log.h"
#include "pkgs/xoqcore/frame/process_setup.h"
#include "pkgs/xoqcore/local/local_file_system.h"
#include "pkgs/xoqcore/local/process_state.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace xoq;
using namespace xoq::xoqclone;

struct Sample {
  double wall = 0;
  double cpu = 0;
};

double CpuSeconds(int who) {
  struct rusage ru {};
  getrusage(who, &ru);
  return ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;
}

class ExitCode final : public CtxWithErrorCode {
 public:
  void SetReturnValue(int32_t code) override { code_ = code; }
  int32_t code_ = 0;
};

void MakeSource(const std::string& path, std::size_t mib) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) std::abort();
  std::vector<char> block(1 << 20);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 + 7) | 1;
  for (std::size_t i = 0; i < mib; ++i) {
    block[0] = static_cast<char>(i) | 1;
    if (::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) std::abort();
  }
  ::close(fd);
}

Sample CopyWithDataCopier(const FileSystemPtr& fs, const std::string& dir, int chunks) {
  ::unlink((dir + "/dst").c_str());
  const double cpu0 = CpuSeconds(RUSAGE_SELF);
  const auto t0 = Clock::now();
  ExitCode code;
  auto done = std::make_shared<Channel<bool>>();
  DataCopierPtr dc = KickoffCopier(code, 131072, false, false, done, SparseAuto, chunks, 40, 200, 2000, true);
  XoqCloneFilePtr anchor = NewAnchorXoqCloneFile(fs->GetFile(dir).value, nullptr, nullptr);
  XoqCloneFilePtr src = NewSourceXoqCloneFile(fs->GetFile(dir + "/src").value, anchor, false, nullptr, nullptr);
  AttributesBuilder none;
  if (Error err = src->FillDestinationFile("dst", none, false, false, nullptr)) {
    std::fprintf(stderr, "%s\n", ErrorText(err).c_str());
    std::exit(1);
  }
  auto attr = std::make_shared<AttributesBuilder>();
  attr->AddSize(src->Attributes().value->Size());
  dc->EnqueueRequest(src, attr, "dst");
  dc->EnqueueRequest(nullptr, nullptr, "");
  done->Receive();
  const auto t1 = Clock::now();
  if (code.code_ != 0) std::exit(1);
  return {std::chrono::duration<double>(t1 - t0).count(), CpuSeconds(RUSAGE_SELF) - cpu0};
}

Sample CopyWithCp(const std::string& dir) {
  ::unlink((dir + "/dst").c_str());
  const double cpu0 = CpuSeconds(RUSAGE_CHILDREN);
  const std::string src = dir + "/src", dst = dir + "/dst";
  const auto t0 = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    execlp("cp", "cp", src.c_str(), dst.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  const auto t1 = Clock::now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::exit(1);
  return {std::chrono::duration<double>(t1 - t0).count(), CpuSeconds(RUSAGE_CHILDREN) - cpu0};
}

Sample Median(std::vector<Sample> v) {
  std::sort(v.begin(), v.end(), [](const Sample& a, const Sample& b) { return a.wall < b.wall; });
  return v[v.size() / 2];
}

void Report(const char* what, const Sample& s, std::size_t mib) {
  std::printf("%-22s wall %6.3f s  cpu %6.3f s  %7.0f MiB/s\n", what, s.wall, s.cpu, mib / s.wall);
}

void PrintLoad(const char* when) {
  double l[3] = {0, 0, 0};
  getloadavg(l, 3);
  std::printf("load average %s: %.2f %.2f %.2f (%ld cores)\n", when, l[0], l[1], l[2], sysconf(_SC_NPROCESSORS_ONLN));
}

}  // namespace

int main(int argc, char** argv) {
  ProcessSetup();
  debuglog::Discard();
  const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1024;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  const char* base = std::getenv("XOQ_BENCH_DIR");
  std::string tmpl = std::string(base ? base : "/dev/shm") + "/xoq-copier-bench-XXXXXX";
  if (!mkdtemp(tmpl.data())) std::abort();
  const std::string dir = tmpl;
  MakeSource(dir + "/src", mib);
  FileSystemPtr fs = local::NewLocalFileSystem().value;
  if (std::getenv("XOQ_BENCH_NO_REFRESH")) local::SetRefreshAfterWrite(false);

  PrintLoad("before");
  std::printf("%zu MiB, median of %d runs (the four copies taken in turn)\n", mib, runs);
  const int chunk_counts[] = {1, 4, 18};
  std::vector<Sample> ours[3], theirs;
  for (int i = 0; i < runs; ++i) {
    for (int c = 0; c < 3; ++c) ours[c].push_back(CopyWithDataCopier(fs, dir, chunk_counts[c]));
    theirs.push_back(CopyWithCp(dir));
  }
  for (int c = 0; c < 3; ++c) {
    const std::string what = "DataCopier " + std::to_string(chunk_counts[c]) + " chunks";
    Report(what.c_str(), Median(ours[c]), mib);
  }
  Report("cp", Median(theirs), mib);
  PrintLoad("after");

  ::unlink((dir + "/dst").c_str());
  ::unlink((dir + "/src").c_str());
  ::rmdir(dir.c_str());
  return 0;
}
