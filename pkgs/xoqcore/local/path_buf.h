// A path assembled without touching the heap for the usual lengths.
#ifndef XOQCORE_LOCAL_PATH_BUF_H_
#define XOQCORE_LOCAL_PATH_BUF_H_

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace xoq::local {

// Entries keep only their names; paths are built on demand into one of
// these, so a system call on an entry costs no allocation unless the path
// is longer than the inline space.
class PathBuf {
 public:
  PathBuf() { small_[0] = '\0'; }
  PathBuf(const PathBuf&) = delete;
  PathBuf& operator=(const PathBuf&) = delete;

  void Append(std::string_view s) {
    if (big_.empty() && len_ + s.size() < sizeof(small_)) {
      std::memcpy(small_ + len_, s.data(), s.size());
      len_ += s.size();
      small_[len_] = '\0';
      return;
    }
    if (big_.empty()) big_.assign(small_, len_);
    big_.append(s);
    len_ = big_.size();
  }
  void Append(char c) { Append(std::string_view(&c, 1)); }
  // Shortens the path to n bytes. REQUIRES: n <= size().
  void Truncate(std::size_t n) {
    len_ = n;
    if (big_.empty()) {
      small_[n] = '\0';
    } else {
      big_.resize(n);
    }
  }

  const char* c_str() const { return big_.empty() ? small_ : big_.c_str(); }
  std::size_t size() const { return len_; }
  std::string_view view() const { return std::string_view(c_str(), len_); }
  std::string str() const { return std::string(view()); }

 private:
  char small_[1024];
  std::size_t len_ = 0;
  std::string big_;
};

}  // namespace xoq::local

#endif  // XOQCORE_LOCAL_PATH_BUF_H_
