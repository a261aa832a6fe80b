/*
 * Starts other programs with fork and execve and follows them to their end. The constructor builds
 * every argument, environment pointer and descriptor before forking, then learns through a
 * close-on-exec pipe whether execve succeeded. Wait, Stop and the destructor all end in Reap,
 * which records the status and CPU usage once; after that the pid is never signalled again. Wait
 * watches a pidfd when the kernel gives one, and otherwise polls wait4 every millisecond.
 * FindProgram, EnvironmentWith and RunTool are built on the same class.
 */
#include "support/child_process_linux.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace scrivlet::test_support {
namespace {

// The pointers point into `strings`, so they are valid only while it lives unchanged. The list
// ends in nullptr, as execve requires.
std::vector<char*> Pointers(const std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (const auto& s : strings) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

// Close-on-exec, so the child keeps only what the loop after fork places on descriptors 0 to 2.
// Mode 0644 applies only when O_CREAT creates the file.
UniqueFd OpenOrThrow(const std::string& path, int flags) {
  UniqueFd fd(::open(path.c_str(), flags | O_CLOEXEC, 0644));
  if (!fd) throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
  return fd;
}

// The descriptor the child gets for `output`, opened here so that a path
// that cannot be opened is this process's error; -1 for an inherited one.
int SourceFor(const ChildOutput& output, UniqueFd& opened) {
  switch (output.kind) {
    case ChildOutput::Kind::kInherited:
      return -1;
    case ChildOutput::Kind::kDescriptor:
      return output.fd;
    case ChildOutput::Kind::kFile:
      opened = OpenOrThrow(output.path, O_WRONLY | O_CREAT | O_TRUNC);
      return opened.get();
    case ChildOutput::Kind::kNull:
      break;
  }
  opened = OpenOrThrow("/dev/null", O_WRONLY);
  return opened.get();
}

// For example, {2 s, 500000 us} gives 2.5.
double ToSeconds(const timeval& tv) {
  return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const ChildOptions& options)
    : name_(argv.at(0)), end_signal_(options.end_signal) {
  // A name such as "./tool" is used as given. "" from the PATH lookup is reported as ENOENT.
  const std::string path = name_.find('/') != std::string::npos ? name_ : FindProgram(name_);
  if (path.empty()) {
    throw std::runtime_error("cannot start " + name_ + ": " + std::strerror(ENOENT));
  }

  // Everything the child needs is made before the fork: between fork and
  // exec a multi-threaded parent's child may only make plain system calls.
  const std::vector<char*> args = Pointers(argv);
  std::vector<char*> env_pointers;
  if (options.environment) env_pointers = Pointers(*options.environment);
  char* const* const envp = options.environment ? env_pointers.data() : environ;
  UniqueFd in = OpenOrThrow("/dev/null", O_RDONLY);
  UniqueFd out_file;
  UniqueFd err_file;
  // The index is the descriptor the child gets: stdin, stdout, stderr. -1 leaves that descriptor
  // as the child inherited it.
  const int sources[3] = {in.get(), SourceFor(options.out, out_file),
                          SourceFor(options.err, err_file)};
  // The child reports a failed exec through this; a successful one closes it.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  }
  UniqueFd report_read(report[0]);
  UniqueFd report_write(report[1]);
  // Taken before fork, so that the child can tell whether the parent ended before PR_SET_PDEATHSIG
  // was in place.
  const pid_t parent = ::getpid();

  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  if (pid_ == 0) {
    if (options.end_with_parent) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      // A parent that has already gone would never deliver the signal; the child has then been
      // re-parented and getppid differs.
      if (::getppid() != parent) ::_exit(127);
    }
    for (int target = 0; target < 3; ++target) {
      if (sources[target] < 0) continue;
      // dup2 onto itself would keep FD_CLOEXEC, and the descriptor would close at exec. Clearing
      // the flag keeps it, e.g. ToDescriptor(1) used for stdout.
      if (sources[target] == target) {
        ::fcntl(target, F_SETFD, 0);
      } else {
        ::dup2(sources[target], target);
      }
    }
    ::execve(path.c_str(), args.data(), envp);
    // Saved before write can change errno.
    const int error = errno;
    [[maybe_unused]] const ssize_t told = ::write(report_write.get(), &error, sizeof error);
    ::_exit(127);
  }
  // Without closing the parent's write end, the read below would never see end-of-file after a
  // successful exec.
  report_write.Reset();
  int error = 0;
  ssize_t got;
  do {
    // 0 bytes: the exec closed the pipe, so it succeeded. sizeof error bytes: the child's errno
    // from the failed execve.
    got = ::read(report_read.get(), &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof error)) {
    // Reaped before throwing, so the failed child does not stay a zombie; no destructor runs for a
    // throwing constructor.
    Reap(true);
    throw std::runtime_error("cannot start " + name_ + ": " + std::strerror(error));
  }
  // Without a pidfd (a kernel before 5.3) Wait() looks every millisecond.
  pidfd_.Reset(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
}

void ChildProcess::Signal(int signal_number) {
  // Once reaped, the pid may already name another process.
  if (!reaped_) ::kill(pid_, signal_number);
}

bool ChildProcess::Wait(std::chrono::steady_clock::duration limit) {
  if (reaped_) return true;
  if (pidfd_) {
    // Rounded up, e.g. 1.2 ms becomes 2 ms, and clamped to poll's int. A zero limit makes
    // Running() a check that does not wait.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(limit).count();
    pollfd p{pidfd_.get(), POLLIN, 0};
    int n;
    do {
      n = ::poll(&p, 1, static_cast<int>(std::clamp<long long>(ms, 0, INT_MAX)));
    } while (n < 0 && errno == EINTR);
    // A readable pidfd means the child has exited, so the blocking Reap returns at once.
    return n > 0 && Reap(true);
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!Reap(false)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

int ChildProcess::AwaitExitCode(std::chrono::steady_clock::duration limit) {
  if (!Wait(limit)) return -1;
  return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

void ChildProcess::Stop() {
  if (reaped_ || pid_ <= 0) return;
  ::kill(pid_, end_signal_);
  // This blocks until the child ends, which may take as long as its handling of the end signal
  // does.
  Reap(true);
}

bool ChildProcess::Reap(bool block) {
  int status = 0;
  rusage usage{};
  pid_t got;
  do {
    got = ::wait4(pid_, &status, block ? 0 : WNOHANG, &usage);
  } while (got < 0 && errno == EINTR);
  // 0 under WNOHANG means the child is still running; -1 is an error. Both leave reaped_ false.
  if (got != pid_) return false;
  reaped_ = true;
  status_ = status;
  usage_ = usage;
  return true;
}

bool ChildProcess::ExitedWith(int code) const {
  return reaped_ && WIFEXITED(status_) && WEXITSTATUS(status_) == code;
}

bool ChildProcess::KilledBy(int signal_number) const {
  return reaped_ && WIFSIGNALED(status_) && WTERMSIG(status_) == signal_number;
}

std::string ChildProcess::Ending() const {
  if (!reaped_) return "still running";
  if (WIFEXITED(status_)) return "exit code " + std::to_string(WEXITSTATUS(status_));
  if (WIFSIGNALED(status_)) return std::string("killed by ") + ::strsignal(WTERMSIG(status_));
  return "ended";
}

double ChildProcess::UserSeconds() const { return ToSeconds(usage_.ru_utime); }
double ChildProcess::SystemSeconds() const { return ToSeconds(usage_.ru_stime); }

std::string FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  // With PATH unset, only these two directories are searched.
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    // An empty PATH element, as in "/bin::/usr/bin", means the current directory. The first
    // executable candidate wins.
    const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

std::vector<std::string> EnvironmentWith(const std::vector<std::string>& entries) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  for (const auto& entry : entries) {
    // The prefix includes '=', so "DISPLAY=:5" removes only "DISPLAY=…" and not "DISPLAYX=…". An
    // entry without '=' becomes its whole text plus '='.
    const std::string name = entry.substr(0, entry.find('=')) + "=";
    std::erase_if(env, [&](const std::string& e) { return e.starts_with(name); });
    env.push_back(entry);
  }
  return env;
}

int RunTool(const std::vector<std::string>& argv, std::string* out) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
  UniqueFd from_tool(fds[0]);
  UniqueFd to_here(fds[1]);
  std::optional<ChildProcess> tool;
  try {
    ChildOptions options;
    // The child's stdout is the pipe's write end. stderr keeps the default, /dev/null.
    options.out = ChildOutput::ToDescriptor(to_here.get());
    // A failed start is swallowed; the pipe is still drained, and the result is -1.
    tool.emplace(argv, options);
  } catch (const std::runtime_error&) {
  }
  // The parent's write end must close, or the read loop never sees end-of-file.
  to_here.Reset();
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(from_tool.get(), buf, sizeof buf);
    if (n > 0) {
      text.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  if (out != nullptr) *out = text;
  if (!tool) return -1;
  // Its output has ended; so, all but always, has the tool.
  return tool->AwaitExitCode(std::chrono::hours(24));
}

}  // namespace scrivlet::test_support
