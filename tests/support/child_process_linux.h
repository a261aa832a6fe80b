#pragma once
// Other programs started by a test or the benchmark: the program under test,
// cat, socat, Xvfb, the tray, command-line tools.

#include <signal.h>
#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/unique_fd_posix.h"

namespace scrivlet::test_support {

// Where a child's standard output or standard error goes.
struct ChildOutput {
  static ChildOutput Null() { return {}; }
  static ChildOutput Inherited() { return {Kind::kInherited, {}, -1}; }
  // Created, or emptied when it exists.
  static ChildOutput ToFile(std::string path) { return {Kind::kFile, std::move(path), -1}; }
  // A descriptor of this process's, which stays this process's own.
  static ChildOutput ToDescriptor(int fd) { return {Kind::kDescriptor, {}, fd}; }

  enum class Kind { kNull, kInherited, kFile, kDescriptor };
  Kind kind = Kind::kNull;
  std::string path;
  int fd = -1;
};

struct ChildOptions {
  // The child's whole environment; unset: this process's own.
  std::optional<std::vector<std::string>> environment;
  ChildOutput out;
  ChildOutput err;
  // What Stop() and the end of the object send a child still running.
  int end_signal = SIGKILL;
  // The child gets SIGTERM when the thread that started it ends, so that a
  // test that crashes leaves no server behind.
  bool end_with_parent = false;
};

// A child process with one owner: stopped and reaped with the object.
// Standard input is /dev/null; descriptors without FD_CLOEXEC stay open in
// the child.
class ChildProcess {
 public:
  // Starts `argv[0]`, looked up on PATH unless it holds a slash. Throws
  // std::runtime_error when it cannot be started.
  explicit ChildProcess(const std::vector<std::string>& argv, const ChildOptions& options = {});
  ~ChildProcess() { Stop(); }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // Readable once the child has ended; -1 where the kernel has no pidfd.
  int pidfd() const { return pidfd_.get(); }
  // `argv[0]` as given.
  const std::string& name() const { return name_; }

  bool Running() { return !Wait(std::chrono::milliseconds(0)); }
  void Signal(int signal_number);
  // True once the child has ended within `limit`; it is then reaped.
  bool Wait(std::chrono::steady_clock::duration limit);
  // Waits up to `limit`: the exit code, or -1 when the child did not end in
  // time or died of a signal.
  int AwaitExitCode(std::chrono::steady_clock::duration limit = std::chrono::seconds(10));
  // Sends the end signal unless the child has ended, and reaps it.
  void Stop();

  // How it ended, once it has.
  bool ExitedWith(int code) const;
  bool KilledBy(int signal_number) const;
  // "exit code 0", "killed by Terminated", "still running".
  std::string Ending() const;
  // CPU time the child used, from its end.
  double UserSeconds() const;
  double SystemSeconds() const;

 private:
  bool Reap(bool block);

  std::string name_;
  int end_signal_;
  pid_t pid_ = -1;
  UniqueFd pidfd_;
  bool reaped_ = false;
  int status_ = 0;
  rusage usage_{};
};

// The full path of `name` on PATH, or "" when it is not installed.
std::string FindProgram(const std::string& name);

// This process's environment with the given NAME=value entries put in,
// replacing those of the same names.
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& entries);

// Runs a tool to its end, its standard error on /dev/null; returns its exit
// code, or -1 when it did not start or end normally. `out` receives its
// standard output.
int RunTool(const std::vector<std::string>& argv, std::string* out = nullptr);

}  // namespace scrivlet::test_support
