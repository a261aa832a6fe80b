#pragma once
// The two readers of the port: a private copy of the program, and cat.

#include <cstdint>
#include <memory>
#include <string>

#include "pty_bench/options.h"
#include "support/child_process_linux.h"
#include "support/temp_dir.h"

namespace scrivlet::pty_bench {

// Under --tmpdir, 0700 as the program's lock directory needs, and left
// behind with --keep.
class ScratchDir : public test_support::TempDir {
 public:
  ScratchDir(const Options& o, const std::string& tag);
};

// A private copy of the program with its settings beside it, its own lock
// directory, and the port set to `slave_path`; `more_settings` is added to
// the settings file as it stands (a section of its own, say). The publisher
// module, when the bench knows one, is copied beside the program.
class Installation {
 public:
  Installation(const Options& o, const std::string& tag, const std::string& slave_path,
               const std::string& more_settings = "");
  std::string dir() const { return root_.path(); }
  std::string exe() const { return dir() + "scrivlet"; }
  std::string log() const { return dir() + "cap.log"; }
  std::string latest() const { return dir() + "latest.txt"; }
  std::string stderr_path() const { return dir() + "stderr.txt"; }

  // The program, headless, once it has the port open.
  std::unique_ptr<test_support::ChildProcess> Start() const;
  // SIGTERM, then the exit that writes out the log.
  void Stop(test_support::ChildProcess& child) const;

 private:
  ScratchDir root_;
  ScratchDir runtime_;
};

// cat reading `slave_path`, its output where `options` say, once it has the
// port open.
std::unique_ptr<test_support::ChildProcess> StartCat(const std::string& slave_path,
                                                     test_support::ChildOptions options,
                                                     const std::string& home);

// Waits until `path` holds at least `size` bytes, the reader still running.
void WaitForSize(const std::string& path, std::uint64_t size, test_support::ChildProcess& reader);

}  // namespace scrivlet::pty_bench
