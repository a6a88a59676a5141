// The process-wide pool of system-call tokens.
//
// Every blocking call of the OS backend holds a token while it runs, so that
// at most a fixed number of threads sit in the kernel on the backend's
// behalf. The pool holds 90 percent of the process thread cap (9000 with the
// usual cap of 10000). Dozens of threads take and give back tokens at
// once, so the pool is a ShardedSemaphore: each take and give-back writes a
// counter that few other threads share.
#ifndef XOQCORE_LOCAL_SYSCALLS_TOKEN_POOL_H_
#define XOQCORE_LOCAL_SYSCALLS_TOKEN_POOL_H_

#include <cstdint>

#include "pkgs/xoqcore/common/sharded_semaphore.h"

namespace xoq::syscalls {

// Tokens for a thread cap: cap times 0.9 in double precision, truncated.
int64_t TokenPoolSizeForCap(int cap);

// The pool (made on first use with the process's token count).
ShardedSemaphore& TokenPool();

// Test seam: replaces the pool by one of n tokens.
// REQUIRES: no token is held and no call is in flight.
void SetTokenPoolSizeForTest(int64_t n);

// Holds one token for its lifetime; given back on every way out of a scope,
// to the pool and shard it came from.
class Token {
 public:
  Token() : pool_(&TokenPool()), shard_(pool_->Acquire()) {}
  ~Token() { pool_->Release(shard_); }
  Token(const Token&) = delete;
  Token& operator=(const Token&) = delete;

 private:
  ShardedSemaphore* pool_;
  int shard_;
};

}  // namespace xoq::syscalls

#endif  // XOQCORE_LOCAL_SYSCALLS_TOKEN_POOL_H_
