#pragma once
// Runs the built program for real: a copy of it in a scratch directory with
// its own settings file, talking to a pseudo-terminal pair made by socat.

#include <memory>
#include <string>
#include <vector>

#include "support/child_process_linux.h"
#include "support/temp_dir.h"

namespace scrivlet::test_support {

// A private copy of the program with its settings file beside it.
class Installation {
 public:
  explicit Installation(const std::string& ini_text);
  const std::string& dir() const { return dir_; }
  std::string exe() const { return dir_ + "scrivlet"; }
  std::string runtime_dir() const { return runtime_.path(); }
  std::vector<std::string> Environment() const;

  // Starts the copy with `args` and `env`; its stderr goes to `stderr_name`
  // in the installation's directory, for the test to read.
  std::unique_ptr<ChildProcess> Run(const std::vector<std::string>& args,
                                    const std::vector<std::string>& env,
                                    const std::string& stderr_name = "stderr.txt") const;
  // The same in Environment().
  std::unique_ptr<ChildProcess> Run(const std::vector<std::string>& args,
                                    const std::string& stderr_name = "stderr.txt") const {
    return Run(args, Environment(), stderr_name);
  }

 private:
  TempDir root_;
  TempDir runtime_;
  std::string dir_;
};

}  // namespace scrivlet::test_support
