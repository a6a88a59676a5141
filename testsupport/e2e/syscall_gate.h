// Running a program under ptrace with a gate at a system call of its
// choosing, so that an end-to-end test can stage a race deterministically:
// the program's thread stops at the entry of the first call the test picks
// (say, the ownership change of one entry), the test does what another
// process would do at that moment (change the entry's group, swap a
// directory for a link), and the call then goes on. After the gate has
// fired the program runs on untraced in all but name.
//
// Test code only. The tracing is done by the calling thread, which must not
// be one the test needs meanwhile; the program's outputs are read once it
// has exited.
#ifndef TESTSUPPORT_E2E_SYSCALL_GATE_H_
#define TESTSUPPORT_E2E_SYSCALL_GATE_H_

#include <sys/syscall.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "testsupport/e2e/run_program.h"

namespace xoq::testsupport {

// A system call at its entry, as the gate shows it to the test.
struct GateCall {
  pid_t tid = 0;
  long nr = -1;  // SYS_fchownat, ...
  uint64_t args[6] = {};
};

// The NUL-terminated string at addr in the stopped thread's memory (at most
// max bytes; "" when it cannot be read).
std::string ReadTraceeString(pid_t tid, uint64_t addr, size_t max = 4096);

// The path argument of the ownership-changing calls fchownat, chown and
// lchown ("" for fchown, which takes a descriptor, and any other call).
std::string OwnershipCallPath(const GateCall& call);

struct GateOptions {
  std::vector<std::string> args;       // without the program name
  std::vector<std::string> extra_env;  // "K=V" added to BaseEnv()
  std::string cwd;                     // empty: the test's own
  // As in RunOptions: a mount table of the test's making, a network
  // namespace to run in.
  std::string mount_table;
  std::string net_namespace;
  // Called at the entry of every system call of every thread until it
  // returns true; the calling thread stays stopped while it runs, and its
  // call proceeds afterwards.
  std::function<bool(const GateCall&)> at_entry;
  int timeout_ms = 60000;
};

struct GatedResult {
  RunResult run;       // status -1: killed at the time limit
  bool fired = false;  // at_entry returned true
};

// Runs program (found on PATH when it has no "/") under the gate.
GatedResult RunGated(const std::string& program, const GateOptions& options);

}  // namespace xoq::testsupport

#endif  // TESTSUPPORT_E2E_SYSCALL_GATE_H_
