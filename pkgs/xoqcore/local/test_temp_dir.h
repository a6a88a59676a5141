// A temporary folder for tests of the OS backend (test code only).
#ifndef XOQCORE_LOCAL_TEST_TEMP_DIR_H_
#define XOQCORE_LOCAL_TEST_TEMP_DIR_H_

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace xoq::local {

// Makes a fresh folder under /tmp when constructed and deletes the whole tree when destroyed, with
// helpers that fill it from names relative to its root. A folder, file or write that fails aborts
// the process, so a test does not go on with half of its fixtures.
class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/xoq-local-test-XXXXXX";
    char* p = ::mkdtemp(tmpl);
    if (!p) std::abort();
    // The real path, so that trees below it count as canonical.
    char* real = ::realpath(p, nullptr);
    path_ = real;
    std::free(real);
  }
  ~TempDir() {
    ::nftw(
        path_.c_str(),
        [](const char* fpath, const struct stat*, int flag, struct FTW*) {
          // FTW_DEPTH visits a folder after its contents and reports it as FTW_DP, so rmdir meets
          // an empty one. FTW_PHYS keeps symbolic links from being followed: the link itself is
          // unlinked.
          if (flag == FTW_DP) {
            ::chmod(fpath, 0700);
            return ::rmdir(fpath);
          }
          return ::unlink(fpath);
        },
        64, FTW_DEPTH | FTW_PHYS);
  }
  const std::string& path() const { return path_; }
  std::string Sub(const std::string& rel) const { return path_ + "/" + rel; }

  void WriteFile(const std::string& rel, const std::string& data, mode_t mode = 0644) const {
    // The umask trims this mode, so the chmod at the end is what gives the file the exact bits
    // asked for.
    int fd = ::open(Sub(rel).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) std::abort();
    if (!data.empty() && ::write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size())) std::abort();
    ::close(fd);
    ::chmod(Sub(rel).c_str(), mode);
  }
  void MakeDir(const std::string& rel, mode_t mode = 0755) const {
    if (::mkdir(Sub(rel).c_str(), mode) != 0) std::abort();
  }

 private:
  std::string path_;
};

}  // namespace xoq::local

#endif  // XOQCORE_LOCAL_TEST_TEMP_DIR_H_
