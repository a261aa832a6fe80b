#pragma once
// Runs the built program for real: a copy of it in a scratch directory with
// its own settings file, talking to a pseudo-terminal pair made by socat.

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace scrivlet::test_support {

class Program {
 public:
  // Starts `exe` with `args`; stderr goes to a file for the test to read.
  Program(const std::string& exe, const std::vector<std::string>& args,
          const std::vector<std::string>& extra_env, const std::string& stderr_path);
  ~Program();
  pid_t pid() const { return pid_; }
  bool Running();
  void Signal(int signal_number);
  // The exit code, or -1 when it did not end in time or died of a signal.
  int Wait(std::chrono::milliseconds limit = std::chrono::seconds(10));

 private:
  pid_t pid_ = -1;
  int status_ = -1;
  bool reaped_ = false;
};

// A private copy of the program with its settings file beside it.
class Installation {
 public:
  explicit Installation(const std::string& ini_text);
  const std::string& dir() const { return dir_; }
  std::string exe() const { return dir_ + "scrivlet"; }
  std::string runtime_dir() const { return runtime_.path(); }
  std::vector<std::string> Environment() const;

 private:
  TempDir root_;
  TempDir runtime_;
  std::string dir_;
};

}  // namespace scrivlet::test_support
