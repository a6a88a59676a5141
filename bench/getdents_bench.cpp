// Entries read per second by the OS backend's directory reading, against
// `ls -f` and `find` on the same directory, and the cost of opening and
// removing entries without following links below the root.
//
// Usage: getdents_bench [DIR] [ENTRIES]
// Without DIR a directory of ENTRIES (default 1000000) empty files is made
// in a temporary folder removed at the end. Run by hand; never in CI.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "pkgs/xoqcore/local/beneath.h"
#include "pkgs/xoqcore/local/local_file_system.h"
#include "testsupport/fixtures/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

double TimeCommand(const std::string& cmd, int runs) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    auto a = Clock::now();
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "command failed: %s\n", cmd.c_str());
    double s = Seconds(a, Clock::now());
    if (s < best) best = s;
  }
  return best;
}

double TimeBackend(const xoq::FileSystemPtr& fs, const std::string& dir, int batch, int runs, size_t* count) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    auto a = Clock::now();
    xoq::Result<xoq::FilePtr> d = fs->GetFile(dir);
    xoq::Result<xoq::ReadDirIterPtr> it = d.value->ReadDirectory();
    size_t n = 0;
    while (it.value->HasNext()) n += it.value->Next(batch).files.size();
    double s = Seconds(a, Clock::now());
    *count = n;
    if (s < best) best = s;
  }
  return best;
}

void MakeEntries(const std::string& dir, long n) {
  ::mkdir(dir.c_str(), 0755);
  for (long i = 0; i < n; ++i) {
    std::string p = dir + "/entry-with-a-typical-name-" + std::to_string(i);
    int fd = ::open(p.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    if (fd >= 0) ::close(fd);
  }
}

// Opens of directories below a root: plain path, openat2 with links
// refused, and a walk of one component at a time.
void OpenForms(const std::string& base) {
  const std::string root = base + "/openforms";
  std::string deep = root;
  ::mkdir(root.c_str(), 0755);
  for (int i = 0; i < 6; ++i) {
    deep += "/level" + std::to_string(i);
    ::mkdir(deep.c_str(), 0755);
  }
  xoq::local::TreeRoot tr(root);
  const int kOps = 200000;
  auto run = [&](const char* name, auto&& open_fn) {
    auto a = Clock::now();
    for (int i = 0; i < kOps; ++i) {
      int fd = open_fn();
      if (fd < 0) {
        std::perror(name);
        return;
      }
      ::close(fd);
    }
    std::printf("  %-34s %8.0f ns per open (depth 6 below the root)\n", name,
                Seconds(a, Clock::now()) * 1e9 / kOps);
  };
  run("open (follows links)", [&] { return ::open(deep.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  xoq::local::SetComponentWalkForTest(false);
  run("openat2 RESOLVE_NO_SYMLINKS", [&] {
    return xoq::local::OpenBeneath(tr, deep, O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0);
  });
  xoq::local::SetComponentWalkForTest(true);
  run("component walk (openat O_NOFOLLOW)", [&] {
    return xoq::local::OpenBeneath(tr, deep, O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0);
  });
  xoq::local::SetComponentWalkForTest(false);
  xoq::testsupport::RemoveTree(root);
}

// Removal of files: plain unlink against the backend's Remove (which opens
// the parent without following links first).
void RemoveForms(const xoq::FileSystemPtr& fs, const std::string& base) {
  const int kFiles = 50000;
  const std::string d1 = base + "/rm-plain", d2 = base + "/rm-backend", d3 = base + "/rm-while-read";
  MakeEntries(d1, kFiles);
  MakeEntries(d2, kFiles);
  MakeEntries(d3, kFiles);
  auto a = Clock::now();
  for (int i = 0; i < kFiles; ++i) ::unlink((d1 + "/entry-with-a-typical-name-" + std::to_string(i)).c_str());
  double plain = Seconds(a, Clock::now());
  xoq::FilePtr dir = fs->GetFile(d2).value;
  xoq::Result<xoq::ReadDirIterPtr> it = dir->ReadDirectory();
  std::vector<xoq::FilePtr> all;
  while (it.value->HasNext()) {
    auto b = it.value->Next(1000);
    all.insert(all.end(), b.files.begin(), b.files.end());
  }
  a = Clock::now();
  for (auto& f : all) f->Remove();
  double backend = Seconds(a, Clock::now());
  // As the remover does: each batch is removed while the directory is read.
  a = Clock::now();
  xoq::Result<xoq::ReadDirIterPtr> it3 = fs->GetFile(d3).value->ReadDirectory();
  while (it3.value->HasNext()) {
    for (auto& f : it3.value->Next(1000).files) f->Remove();
  }
  double while_read = Seconds(a, Clock::now());
  std::printf("  unlink by path                     %8.0f ns per file\n", plain * 1e9 / kFiles);
  std::printf("  Remove (parent opened, unlinkat)   %8.0f ns per file (x%.2f)\n", backend * 1e9 / kFiles,
              backend / plain);
  std::printf("  Remove while the directory is read %8.0f ns per file (x%.2f, listing included)\n",
              while_read * 1e9 / kFiles, while_read / plain);
  ::rmdir(d1.c_str());
  ::rmdir(d2.c_str());
  ::rmdir(d3.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  long entries = argc > 2 ? std::atol(argv[2]) : 1000000;
  std::string dir;
  xoq::testsupport::TempDir tmp({.prefix = "xoq-getdents-bench"});
  const std::string& base = tmp.path();
  if (argc > 1 && std::string(argv[1]) != "-") {
    dir = argv[1];
  } else {
    dir = base + "/flat";
    std::printf("making %ld entries in %s ...\n", entries, dir.c_str());
    MakeEntries(dir, entries);
  }
  xoq::Result<xoq::FileSystemPtr> fs = xoq::local::NewLocalFileSystem();
  if (!fs.ok()) return 1;
  // Warm the caches once for everybody.
  std::system(("ls -f " + dir + " > /dev/null").c_str());

  size_t count = 0;
  double ours = TimeBackend(fs.value, dir, 1000, 5, &count);
  double ls = TimeCommand("ls -f " + dir + " > /dev/null", 5);
  double find = TimeCommand("find " + dir + " > /dev/null", 5);
  std::printf("directory %s: %zu entries\n", dir.c_str(), count);
  std::printf("  getdents64 backend  %7.3f s  %12.0f entries/s\n", ours, count / ours);
  std::printf("  ls -f               %7.3f s  %12.0f entries/s  (backend is x%.2f)\n", ls, count / ls, ls / ours);
  std::printf("  find                %7.3f s  %12.0f entries/s  (backend is x%.2f)\n", find, count / find,
              find / ours);
  for (int round = 0; round < 2; ++round) {
    // Attributes of every entry, read while the directory is open (relative
    // to its descriptor) and after it closed (by the whole path).
    auto a = Clock::now();
    xoq::Result<xoq::ReadDirIterPtr> it = fs.value->GetFile(dir).value->ReadDirectory();
    std::vector<xoq::FilePtr> kept;
    while (it.value->HasNext()) {
      for (auto& f : it.value->Next(1000).files) {
        (void)f->Attributes();
        kept.push_back(f);
      }
    }
    double open_s = Seconds(a, Clock::now());
    a = Clock::now();
    for (auto& f : kept) static_cast<void>(std::static_pointer_cast<xoq::CopiableFile>(f)->CopyWithoutAttrs()->Attributes());
    double closed_s = Seconds(a, Clock::now());
    std::printf("  list + Attributes, directory open  %7.3f s\n", open_s);
    std::printf("  Attributes by whole path           %7.3f s (copies, directory closed)\n", closed_s);
  }
  std::printf("open forms:\n");
  OpenForms(base);
  std::printf("remove forms:\n");
  RemoveForms(fs.value, base);
  return 0;
}
