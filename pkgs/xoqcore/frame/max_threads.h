// The process's thread cap.
#ifndef XOQCORE_FRAME_MAX_THREADS_H_
#define XOQCORE_FRAME_MAX_THREADS_H_

namespace xoq {

// Caps the task runtime at 10000 threads and returns the cap in force. When
// a different cap was already in force (a test, an embedding program), that
// cap is put back and returned, after "warning: maxThreads found to be not
// 10000 but {}\n" on standard error. The system-call limiter sizes its
// token pool from the result.
int CalibrateMaxThreads();

}  // namespace xoq

#endif  // XOQCORE_FRAME_MAX_THREADS_H_
