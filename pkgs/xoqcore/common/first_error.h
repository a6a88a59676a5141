// A first-error-wins slot: the first non-null error set stays.
#ifndef XOQCORE_COMMON_FIRST_ERROR_H_
#define XOQCORE_COMMON_FIRST_ERROR_H_

#include <mutex>

#include "pkgs/xoqcore/common/error.h"

namespace xoq {

class FirstError {
 public:
  // Records err when no error is recorded yet; true when this call won.
  bool Set(Error err) {
    if (!err) return false;
    std::lock_guard<std::mutex> lock(mu_);
    if (err_) return false;
    err_ = std::move(err);
    return true;
  }
  Error Get() {
    std::lock_guard<std::mutex> lock(mu_);
    return err_;
  }

 private:
  std::mutex mu_;
  Error err_;
};

}  // namespace xoq

#endif  // XOQCORE_COMMON_FIRST_ERROR_H_
