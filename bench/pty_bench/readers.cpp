/*
 * Prepares and runs the two readers of the port. Installation copies the program, and the
 * publisher module if any, into a fresh owner-only directory and writes its settings there. Start
 * launches it headless with a minimal environment and its own runtime directory, and returns once
 * the capture log exists. StartCat returns once cat holds the slave open. WaitForSize polls an
 * output file until it reaches a size and fails if the file stalls or the reader ends. Callers
 * construct an Installation, then Start, then Stop.
 */
#include "pty_bench/readers.h"

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "pty_bench/common.h"
#include "support/files.h"
#include "support/open_files_linux.h"
#include "support/wait_for.h"

namespace scrivlet::pty_bench {
namespace {

namespace fs = std::filesystem;
using test_support::ChildOptions;
using test_support::ChildOutput;
using test_support::ChildProcess;
using test_support::HasOpen;
using test_support::Slurp;
using test_support::WaitFor;
using test_support::WriteWholeFile;

// Children get only PATH (inherited, or a fallback when unset), LC_ALL=C and HOME. Nothing else
// from the bench's environment, DISPLAY included, reaches them.
std::vector<std::string> MinimalEnvironment(const std::string& home) {
  const char* path = std::getenv("PATH");
  return {std::string("PATH=") + (path != nullptr ? path : "/usr/bin:/bin"), "LC_ALL=C",
          "HOME=" + home};
}

}  // namespace

ScratchDir::ScratchDir(const Options& o, const std::string& tag)
    : TempDir(o.tmpdir, "scrivlet-bench-" + tag + "-") {
  // Made owner-only before anything is written into it.
  OwnerOnly();
  if (o.keep) Keep();
}

// root_ holds the program and its files; runtime_ becomes the program's XDG_RUNTIME_DIR. Both are
// made before the body runs, in the order the class declares them.
Installation::Installation(const Options& o, const std::string& tag, const std::string& slave_path,
                           const std::string& more_settings)
    : root_(o, tag), runtime_(o, tag + "-run") {
  std::error_code ec;
  // Errors are reported through ec and turned into BenchError, so a bad --program path stops the
  // bench with its reason.
  fs::copy_file(o.program, exe(), ec);
  if (ec) throw BenchError("cannot copy " + o.program + ": " + ec.message());
  if (!o.publisher_module.empty()) {
    // The module keeps its own file name beside the program copy.
    const std::string module = dir() + fs::path(o.publisher_module).filename().string();
    fs::copy_file(o.publisher_module, module, ec);
    if (ec) throw BenchError("cannot copy " + o.publisher_module + ": " + ec.message());
  }
  // The log and output file names match log() and latest(). Time stamps are off so the log can be
  // compared byte for byte with what was sent. more_settings follows the [General] lines
  // unchanged.
  const std::string ini =
      "[General]\nCOMPort=1\nCOMSpeed=115200\nLogData=1\nLogFile=cap.log\n"
      "LogTimeStamps=0\nOutputFile=latest.txt\nCOMDevice=" +
      slave_path + "\n" + more_settings;
  if (!WriteWholeFile(dir() + "Scrivlet.ini", ini)) {
    throw BenchError("cannot write " + dir() + "Scrivlet.ini");
  }
}

std::unique_ptr<ChildProcess> Installation::Start() const {
  // No DISPLAY: nothing but the capture service.
  auto env = MinimalEnvironment(dir());
  env.push_back("XDG_RUNTIME_DIR=" + runtime_.path());
  ChildOptions options;
  options.environment = env;
  options.err = ChildOutput::ToFile(stderr_path());
  auto child =
      std::make_unique<ChildProcess>(std::vector<std::string>{exe(), "--headless"}, options);
  // The log is opened after the port, so once it exists the port is open.
  const bool open = WaitFor([&] { return fs::exists(log()) || !child->Running(); }, kStartLimit,
                            std::chrono::microseconds(1000));
  // An exit is checked before the timeout, so an early crash is reported with its ending and
  // stderr rather than as a timeout.
  if (!child->Running()) {
    throw BenchError("scrivlet ended before opening the port (" + child->Ending() +
                     "); its messages: " + Slurp(stderr_path()));
  }
  if (!open) {
    throw BenchError("scrivlet did not open the port within 10 s (no " + log() +
                     "); its messages so far: " + Slurp(stderr_path()));
  }
  return child;
}

void Installation::Stop(ChildProcess& child) const {
  // Only the wait is enforced here; callers read the exit status afterwards.
  child.Signal(SIGTERM);
  if (!child.Wait(std::chrono::seconds(10))) {
    throw BenchError("scrivlet did not end within 10 s of SIGTERM");
  }
}

std::unique_ptr<ChildProcess> StartCat(const std::string& slave_path, ChildOptions options,
                                       const std::string& home) {
  // options is a copy, so replacing the environment does not touch the caller's options.
  options.environment = MinimalEnvironment(home);
  auto child = std::make_unique<ChildProcess>(std::vector<std::string>{"cat", slave_path}, options);
  // HasOpen looks through the child's open files for the slave path; polls every 1 ms up to
  // kStartLimit.
  const bool open = WaitFor([&] { return HasOpen(child->pid(), slave_path) || !child->Running(); },
                            kStartLimit, std::chrono::microseconds(1000));
  if (!child->Running()) {
    throw BenchError("cat ended before reading the port (" + child->Ending() +
                     "): " + (options.err.path.empty() ? "" : Slurp(options.err.path)));
  }
  if (!open) throw BenchError("cat did not open " + slave_path + " within 10 s");
  return child;
}

void WaitForSize(const std::string& path, std::uint64_t size, ChildProcess& reader) {
  // A file that does not exist yet counts as 0 bytes.
  auto last_size = FileSize(path).value_or(0);
  auto last_growth = SteadyClock::now();
  while (last_size < size) {
    std::this_thread::sleep_for(std::chrono::microseconds(100));
    const auto now_size = FileSize(path).value_or(0);
    // Any change of size, even a shrink, restarts the stall timer.
    if (now_size != last_size) {
      last_size = now_size;
      last_growth = SteadyClock::now();
    } else if (SteadyClock::now() - last_growth > kStallLimit) {
      throw BenchError(path + " stopped growing at " + std::to_string(last_size) + " of " +
                       std::to_string(size) + " bytes");
    } else if (!reader.Running()) {
      throw BenchError(reader.name() + " ended early (" + reader.Ending() + ")");
    }
  }
}

}  // namespace scrivlet::pty_bench
