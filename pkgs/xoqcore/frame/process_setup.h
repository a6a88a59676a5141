// What every program sets up before its own code runs.
//
// Every main calls ProcessSetup() first. It makes sure the shared error
// values and the backend-mode table exist (they are made at load time),
// reads the umask once, and holds the process to its thread cap (10000, or
// the cap already in force, reported as "warning: maxThreads found to be not
// 10000 but {}\n"). The OS backend sizes its system-call token pool and its
// open-file semaphore from the accessors below.
#ifndef XOQCORE_FRAME_PROCESS_SETUP_H_
#define XOQCORE_FRAME_PROCESS_SETUP_H_

#include <cstdint>

namespace xoq {

// Idempotent; safe to call again (later calls do nothing).
void ProcessSetup();

// The process's file-creation mask, read once (at load time, before any
// program code; never changed by the suite). The copier and the archiver
// mask the modes of what they create with it.
uint32_t ProcessUmask();

// The thread cap found by ProcessSetup (10000 unless another was in force;
// ProcessSetup runs first when it has not yet).
int ProcessMaxThreads();

// Blocked system calls the OS backend allows at once: 90 percent of the
// thread cap (9000).
int SyscallTokenPoolSize();

// Directories and files the OS backend keeps open at once.
inline constexpr int kOpenFileSemaphoreSize = 3996;
int OpenFileSemaphoreSize();

}  // namespace xoq

#endif  // XOQCORE_FRAME_PROCESS_SETUP_H_
