// The whole program on a pseudo-terminal, measured beside cat reading the
// same kind of port in the same run. cat does nothing but copy, so it is the
// floor; absolute figures drift from run to run on a shared machine, the
// ratios between the two hold. Three figures, and a soak on request:
//   throughput  a long stream of every byte value, cut into lines, written as
//               fast as the port takes it: MB/s and CPU seconds per MB;
//   latency     from a line's CR written to the port until the latest-line
//               file holds that line (cat: until the line comes out of cat);
//   idle        CPU time and wake-ups while nothing arrives;
//   soak        (only when asked for: it takes minutes) 1 GiB at full speed,
//               byte-exact, watching the program's resident memory, which
//               must end within 1 MiB of where it stood after the first 64 MiB.
// This prints figures; it is not a test, and no figure makes it fail. Exit
// code 1 means something came out wrong (a reader lost or changed bytes, a
// line never showed, the program did not end cleanly, its memory grew during
// the soak), 2 that the bench could
// not run at all (program missing, port never opened).

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/utsname.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <csignal>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/unique_fd_posix.h"
#include "support/child_process_linux.h"
#include "support/files.h"
#include "support/open_files_linux.h"
#include "support/pseudo_terminal_posix.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"

namespace {

using scrivlet::UniqueFd;
using scrivlet::test_support::ChildOptions;
using scrivlet::test_support::ChildOutput;
using scrivlet::test_support::ChildProcess;
using scrivlet::test_support::HasOpen;
using scrivlet::test_support::PseudoTerminal;
using scrivlet::test_support::Slurp;
using scrivlet::test_support::TempDir;
using scrivlet::test_support::WaitFor;
using scrivlet::test_support::WriteWholeFile;

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

#ifdef SCRIVLET_PROGRAM
constexpr const char* kBuiltProgram = SCRIVLET_PROGRAM;
#else
constexpr const char* kBuiltProgram = "";
#endif

constexpr double kMB = 1e6;  // figures are in decimal megabytes
constexpr std::size_t kLogBlock = 128;
constexpr auto kStartLimit = std::chrono::seconds(10);
// How long a reader may take no bytes at all before the run is given up.
constexpr auto kStallLimit = std::chrono::seconds(10);
constexpr auto kLineLimit = std::chrono::seconds(1);

// The bench cannot go on: the program is missing, will not start, stalls.
class BenchError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

double Seconds(SteadyClock::duration d) { return std::chrono::duration<double>(d).count(); }
double Micros(SteadyClock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

std::optional<std::uint64_t> FileSize(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

// ---------------------------------------------------------------- options

struct Options {
  std::string program = kBuiltProgram;
  std::uint64_t stream_bytes = 64ull << 20;
  int runs = 3;
  int lines = 2000;
  int warmup_lines = 20;
  int interval_us = 2000;
  int idle_seconds = 10;
  bool throughput = true;
  bool latency = true;
  bool idle = true;
  bool soak = false;
  std::uint64_t soak_bytes = 1ull << 30;
  std::string tmpdir;
  std::string attach;
  bool keep = false;
};

void PrintUsage() {
  std::printf(
      "Usage: scrivlet_pty_bench [options]\n"
      "\n"
      "Runs the scrivlet program and cat on pseudo-terminals and prints throughput,\n"
      "line latency and idle cost, with cat as the floor.\n"
      "\n"
      "  --program PATH      the scrivlet executable (default: the one built beside\n"
      "                      this bench%s%s)\n"
      "  --stream-mib N      size of the throughput stream in MiB (default 64)\n"
      "  --stream-bytes N    size of the throughput stream in bytes\n"
      "  --runs N            throughput runs per reader; the median is reported (3)\n"
      "  --lines N           lines timed in the latency part (2000)\n"
      "  --interval-us N     time between those lines in microseconds (2000)\n"
      "  --idle-seconds N    length of the idle window (10)\n"
      "  --only LIST         comma-separated parts to run: throughput,latency,idle,soak\n"
      "                      (default: all but soak, which takes minutes)\n"
      "  --soak-mib N        size of the soak stream in MiB (default 1024); its\n"
      "                      memory is measured after the first 64 MiB (or half,\n"
      "                      when smaller) and at the end\n"
      "  --tmpdir DIR        where the scratch directories go (default $TMPDIR or /tmp)\n"
      "  --keep              leave the scratch directories behind\n"
      "  --attach CMD        diagnosis: during each scrivlet throughput run, start CMD\n"
      "                      (%%p = the program's pid) once the port is open, and end\n"
      "                      it with SIGINT after the stream; e.g.\n"
      "                      --attach 'strace -c -f -p %%p -o /tmp/strace.txt'.\n"
      "                      The figures of such runs include the tool's overhead.\n"
      "\n"
      "Exit code: 0 figures printed, 1 a reader lost or changed bytes or the soak's\n"
      "memory grew by more than 1 MiB, 2 the bench could not run.\n",
      kBuiltProgram[0] != '\0' ? ": " : "", kBuiltProgram);
}

long ParseCount(const std::string& flag, const char* text, long minimum) {
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value < minimum) {
    throw BenchError(flag + " wants a whole number of at least " + std::to_string(minimum) +
                     ", not \"" + text + "\"");
  }
  return value;
}

Options ParseOptions(int argc, char** argv) {
  Options o;
  if (const char* t = std::getenv("TMPDIR"); t != nullptr && t[0] != '\0') o.tmpdir = t;
  if (o.tmpdir.empty()) o.tmpdir = "/tmp";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) throw BenchError(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--help" || arg == "-h") {
      PrintUsage();
      std::exit(0);
    } else if (arg == "--program") {
      o.program = value();
    } else if (arg == "--stream-mib") {
      o.stream_bytes = static_cast<std::uint64_t>(ParseCount(arg, value(), 1)) << 20;
    } else if (arg == "--stream-bytes") {
      o.stream_bytes = static_cast<std::uint64_t>(ParseCount(arg, value(), 512));
    } else if (arg == "--runs") {
      o.runs = static_cast<int>(ParseCount(arg, value(), 1));
    } else if (arg == "--lines") {
      o.lines = static_cast<int>(ParseCount(arg, value(), 1));
    } else if (arg == "--interval-us") {
      o.interval_us = static_cast<int>(ParseCount(arg, value(), 0));
    } else if (arg == "--idle-seconds") {
      o.idle_seconds = static_cast<int>(ParseCount(arg, value(), 1));
    } else if (arg == "--soak-mib") {
      o.soak_bytes = static_cast<std::uint64_t>(ParseCount(arg, value(), 1)) << 20;
    } else if (arg == "--only") {
      o.throughput = o.latency = o.idle = o.soak = false;
      std::stringstream parts(value());
      std::string part;
      while (std::getline(parts, part, ',')) {
        if (part == "throughput") {
          o.throughput = true;
        } else if (part == "latency") {
          o.latency = true;
        } else if (part == "idle") {
          o.idle = true;
        } else if (part == "soak") {
          o.soak = true;
        } else {
          throw BenchError("--only knows throughput, latency, idle and soak, not \"" + part +
                           "\"");
        }
      }
    } else if (arg == "--tmpdir") {
      o.tmpdir = value();
    } else if (arg == "--keep") {
      o.keep = true;
    } else if (arg == "--attach") {
      o.attach = value();
    } else {
      throw BenchError("unknown option " + arg + " (see --help)");
    }
  }
  if (o.program.empty()) {
    throw BenchError(
        "no scrivlet program: this bench was built without the scrivlet target; "
        "pass --program PATH");
  }
  if (::access(o.program.c_str(), X_OK) != 0) {
    throw BenchError("scrivlet program missing or not executable: " + o.program +
                     " (build it: cmake --build build/linux --target scrivlet)");
  }
  return o;
}

// --------------------------------------------------------- scratch space

// Under --tmpdir, 0700 as the program's lock directory needs, and left
// behind with --keep.
class ScratchDir : public TempDir {
 public:
  ScratchDir(const Options& o, const std::string& tag)
      : TempDir(o.tmpdir, "scrivlet-bench-" + tag + "-") {
    OwnerOnly();
    if (o.keep) Keep();
  }
};

// ----------------------------------------------------------- the port

// The line settings every reader gets: raw, 8N1, no flow control, a blocking
// read returning as soon as one byte is there.
termios RawLine() {
  termios t {};
  cfmakeraw(&t);
  t.c_cflag |= CLOCAL | CREAD;
  t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS | CSTOPB | PARENB);
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  cfsetispeed(&t, B115200);
  cfsetospeed(&t, B115200);
  return t;
}

std::string DescribeLine(const termios& t) {
  // BOTHER of <asm/termbits.h>, which clashes with <termios.h>: the rate was
  // set through termios2, which this view of the line cannot show.
  constexpr speed_t kRateSetElsewhere = 0010000;
  const speed_t speed = cfgetispeed(&t);
  const std::string rate = speed == kRateSetElsewhere ? "custom" : std::to_string(speed);
  char text[160];
  std::snprintf(text, sizeof text, "iflag=%#o oflag=%#o cflag=%#o lflag=%#o VMIN=%u VTIME=%u",
                static_cast<unsigned>(t.c_iflag), static_cast<unsigned>(t.c_oflag),
                static_cast<unsigned>(t.c_cflag & ~static_cast<tcflag_t>(CBAUD | CBAUDEX)),
                static_cast<unsigned>(t.c_lflag), static_cast<unsigned>(t.c_cc[VMIN]),
                static_cast<unsigned>(t.c_cc[VTIME]));
  return std::string(text) + " speed=" + rate;
}

// A pseudo-terminal: the bench writes into the master, the reader opens the
// slave by path. The bench holds a write-only descriptor on the slave so that
// it can set the line before the reader comes and read back what the reader
// set; being write-only it can never take bytes meant for the reader.
class Port {
 public:
  Port() : slave_(::open(pty_.slave_path().c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC)) {
    if (!slave_) throw BenchError(Errno("open " + pty_.slave_path()));
    // Non-blocking so that a reader that stops is noticed instead of hanging us.
    const int flags = ::fcntl(pty_.master(), F_GETFL);
    ::fcntl(pty_.master(), F_SETFL, flags | O_NONBLOCK);
  }
  int master() const { return pty_.master(); }
  const std::string& slave_path() const { return pty_.slave_path(); }
  void SetLine(const termios& t) {
    if (::tcsetattr(slave_.get(), TCSANOW, &t) != 0) throw BenchError(Errno("tcsetattr"));
  }
  termios Line() const {
    termios t {};
    if (::tcgetattr(slave_.get(), &t) != 0) throw BenchError(Errno("tcgetattr"));
    return t;
  }

 private:
  PseudoTerminal pty_;
  UniqueFd slave_;
};

// ------------------------------------------------------- child processes

std::vector<std::string> MinimalEnvironment(const std::string& home) {
  const char* path = std::getenv("PATH");
  return {std::string("PATH=") + (path != nullptr ? path : "/usr/bin:/bin"), "LC_ALL=C",
          "HOME=" + home};
}

// A private copy of the program with its settings beside it, its own lock
// directory, and the port set to `slave_path`.
class Installation {
 public:
  Installation(const Options& o, const std::string& tag, const std::string& slave_path)
      : root_(o, tag), runtime_(o, tag + "-run") {
    std::error_code ec;
    fs::copy_file(o.program, exe(), ec);
    if (ec) throw BenchError("cannot copy " + o.program + ": " + ec.message());
    const std::string ini =
        "[General]\nCOMPort=1\nCOMSpeed=115200\nLogData=1\nLogFile=cap.log\n"
        "LogTimeStamps=0\nOutputFile=latest.txt\nCOMDevice=" +
        slave_path + "\n";
    if (!WriteWholeFile(dir() + "Scrivlet.ini", ini)) {
      throw BenchError("cannot write " + dir() + "Scrivlet.ini");
    }
  }
  std::string dir() const { return root_.path(); }
  std::string exe() const { return dir() + "scrivlet"; }
  std::string log() const { return dir() + "cap.log"; }
  std::string latest() const { return dir() + "latest.txt"; }
  std::string stderr_path() const { return dir() + "stderr.txt"; }

  std::unique_ptr<ChildProcess> Start() const {
    // No DISPLAY: nothing but the capture service.
    auto env = MinimalEnvironment(dir());
    env.push_back("XDG_RUNTIME_DIR=" + runtime_.path());
    ChildOptions options;
    options.environment = env;
    options.err = ChildOutput::ToFile(stderr_path());
    auto child =
        std::make_unique<ChildProcess>(std::vector<std::string>{exe(), "--headless"}, options);
    // The log is opened after the port, so once it exists the port is open.
    const bool open = WaitFor(
        [&] { return fs::exists(log()) || !child->Running(); }, kStartLimit,
        std::chrono::microseconds(1000));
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

  // SIGTERM, then the exit that writes out the log.
  void Stop(ChildProcess& child) const {
    child.Signal(SIGTERM);
    if (!child.Wait(std::chrono::seconds(10))) {
      throw BenchError("scrivlet did not end within 10 s of SIGTERM");
    }
  }

 private:
  ScratchDir root_;
  ScratchDir runtime_;
};

// cat reading `slave_path`, its output where `options` say.
std::unique_ptr<ChildProcess> StartCat(const std::string& slave_path, ChildOptions options,
                                       const std::string& home) {
  options.environment = MinimalEnvironment(home);
  auto child = std::make_unique<ChildProcess>(std::vector<std::string>{"cat", slave_path}, options);
  const bool open = WaitFor([&] { return HasOpen(child->pid(), slave_path) || !child->Running(); },
                            kStartLimit, std::chrono::microseconds(1000));
  if (!child->Running()) {
    throw BenchError("cat ended before reading the port (" + child->Ending() + "): " +
                     (options.err.path.empty() ? "" : Slurp(options.err.path)));
  }
  if (!open) throw BenchError("cat did not open " + slave_path + " within 10 s");
  return child;
}

// What the writing side cost, to tell a slow reader from a busy writer.
struct WriterCost {
  long long writes = 0;
  long long full = 0;  // writes refused because the port was full
  double cpu_s = 0;    // the bench's own user+system time

  static double SelfCpu() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
  }
};

// Writes all of `bytes` into the master as fast as the reader drains it.
void Feed(const Port& port, std::string_view bytes, ChildProcess& reader,
          WriterCost* cost = nullptr) {
  WriterCost ignored;
  WriterCost& c = cost != nullptr ? *cost : ignored;
  while (!bytes.empty()) {
    const ssize_t n = ::write(port.master(), bytes.data(), bytes.size());
    ++c.writes;
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) throw BenchError(Errno("write to the pseudo-terminal"));
    ++c.full;
    pollfd fds[2] = {{port.master(), POLLOUT, 0}, {reader.pidfd(), POLLIN, 0}};
    const int ready =
        ::poll(fds, 2, static_cast<int>(std::chrono::milliseconds(kStallLimit).count()));
    if (ready < 0 && errno != EINTR) throw BenchError(Errno("poll"));
    if (fds[1].revents != 0) {
      reader.Wait(milliseconds(0));
      throw BenchError(reader.name() + " ended while being written to (" + reader.Ending() + ")");
    }
    if (ready == 0) throw BenchError(reader.name() + " took no bytes for 10 s");
  }
}

// ----------------------------------------------------------- the stream

// Lines of 0 to 99 bytes of every value but CR, each ended by CR or CR LF at
// random; the first line holds every value once, so the stream holds all 256.
// A known last line, so the latest-line file can be checked at the end
// whatever the size; the LF after it starts a line that never ends. Made
// piece by piece, so that a stream of any size costs a piece of memory.
class StreamSource {
 public:
  explicit StreamSource(std::uint64_t size) : size_(size), rng_(20240305) {
    for (int v = 0; v < 256; ++v) {
      if (v != '\r') pending_.push_back(static_cast<char>(v));
    }
    pending_.push_back('\r');
    made_ = pending_.size();
  }

  bool done() const { return given_ == size_; }

  // The next at most `max` bytes of the stream; empty once it is all given.
  std::string_view Next(std::size_t max) {
    // The tail is written over the stream's last bytes, so they are held
    // back until the stream is complete.
    while (made_ < size_ && pending_.size() < max + kTail.size()) AppendLine();
    if (made_ >= size_ && !finished_) {
      pending_.resize(pending_.size() - static_cast<std::size_t>(made_ - size_));
      pending_.replace(pending_.size() - kTail.size(), kTail.size(), kTail);
      finished_ = true;
    }
    const std::size_t ready = finished_ ? pending_.size() : pending_.size() - kTail.size();
    const std::size_t n = std::min(max, ready);
    piece_.assign(pending_, 0, n);
    pending_.erase(0, n);
    given_ += n;
    return piece_;
  }

 private:
  static constexpr std::string_view kTail = "\rEND OF STREAM\r\n";

  void AppendLine() {
    const std::uint64_t r = rng_();
    const std::size_t ending = (r & 1) != 0 ? 2 : 1;
    std::size_t length = static_cast<std::size_t>((r >> 1) % 100);
    const std::uint64_t room = size_ - made_;
    if (length + ending > room) length = room >= ending ? static_cast<std::size_t>(room) - ending : 0;
    const std::size_t before = pending_.size();
    for (std::size_t i = 0; i < length; ++i) {
      char c = static_cast<char>(rng_() & 0xff);
      if (c == '\r') c = '\n';
      pending_.push_back(c);
    }
    pending_.push_back('\r');
    if (ending == 2 && made_ + (pending_.size() - before) < size_) pending_.push_back('\n');
    made_ += pending_.size() - before;
  }

  std::uint64_t size_;
  std::mt19937_64 rng_;
  std::string pending_;
  std::string piece_;
  std::uint64_t made_ = 0;   // bytes generated so far, given or pending
  std::uint64_t given_ = 0;
  bool finished_ = false;
};

std::string MakeStream(std::uint64_t size) {
  std::string s;
  s.reserve(size);
  StreamSource source(size);
  while (!source.done()) s.append(source.Next(1 << 20));
  return s;
}

// What the latest-line file must hold once `stream` has arrived.
std::string ExpectedLatestLine(std::string_view stream) {
  const std::size_t last_cr = stream.rfind('\r');
  if (last_cr == std::string_view::npos) return {};
  const std::size_t previous =
      last_cr == 0 ? std::string_view::npos : stream.rfind('\r', last_cr - 1);
  const std::size_t start = previous == std::string_view::npos ? 0 : previous + 1;
  std::string line;
  for (const char c : stream.substr(start, last_cr - start)) {
    if (c == '\n') continue;
    line.push_back(static_cast<unsigned char>(c) < 32 ? ' ' : c);
  }
  return line;
}

// Empty when equal, otherwise where and how they differ.
std::string Compare(std::string_view expected, const std::string& path) {
  const std::string got = Slurp(path);
  if (got == expected) return {};
  const auto mismatch = std::mismatch(expected.begin(), expected.end(), got.begin(), got.end());
  const auto at = static_cast<std::size_t>(mismatch.first - expected.begin());
  char text[200];
  std::snprintf(text, sizeof text,
                "%s: %zu bytes where %zu were sent, first difference at byte %zu",
                path.c_str(), got.size(), expected.size(), at);
  return text;
}

// ------------------------------------------------------------ throughput

long long StatusField(const std::string& text, const std::string& key) {
  const auto at = text.find(key + ":");
  return at == std::string::npos ? 0 : std::atoll(text.c_str() + at + key.size() + 1);
}

// Where a reader's time went, summed over its threads: on a CPU, runnable but
// waiting for one, and (the rest of the wall time) asleep. A slow run with
// little time on the CPU is waiting for something, not working.
struct SchedSample {
  double on_cpu_s = 0;
  double queued_s = 0;
  long long voluntary = 0;
  long long involuntary = 0;

  SchedSample operator-(const SchedSample& earlier) const {
    return {on_cpu_s - earlier.on_cpu_s, queued_s - earlier.queued_s,
            voluntary - earlier.voluntary, involuntary - earlier.involuntary};
  }
};

SchedSample ReadSched(pid_t pid) {
  SchedSample s;
  std::error_code ec;
  for (const auto& task :
       fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    const std::string dir = task.path().string();
    unsigned long long on_cpu = 0;
    unsigned long long queued = 0;
    std::istringstream(Slurp(dir + "/schedstat")) >> on_cpu >> queued;
    s.on_cpu_s += static_cast<double>(on_cpu) / 1e9;
    s.queued_s += static_cast<double>(queued) / 1e9;
    const std::string status = Slurp(dir + "/status");
    s.voluntary += StatusField(status, "voluntary_ctxt_switches");
    s.involuntary += StatusField(status, "nonvoluntary_ctxt_switches");
  }
  return s;
}

struct ThroughputRun {
  double wall_s = 0;
  double user_s = 0;
  double sys_s = 0;
  std::uint64_t bytes = 0;
  SchedSample sched;  // over the stream only
  WriterCost writer;
  long long rss_peak_kib = 0;  // VmHWM before the reader ended; 0 for cat
  double MBps() const { return static_cast<double>(bytes) / kMB / wall_s; }
  double CpuPerMB() const { return (user_s + sys_s) / (static_cast<double>(bytes) / kMB); }
};

struct Failures {
  std::vector<std::string> list;
  void Add(const std::string& what) {
    std::printf("\n*** FAIL: %s ***\n\n", what.c_str());
    std::fflush(stdout);
    list.push_back(what);
  }
};

// Waits until `path` holds at least `size` bytes, the reader still running.
void WaitForSize(const std::string& path, std::uint64_t size, ChildProcess& reader) {
  auto last_size = FileSize(path).value_or(0);
  auto last_growth = SteadyClock::now();
  while (last_size < size) {
    std::this_thread::sleep_for(std::chrono::microseconds(100));
    const auto now_size = FileSize(path).value_or(0);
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

std::string Substitute(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Starts the diagnosis tool on `pid`; it is in place once it traces the
// program, or (tools that do not trace) after five seconds.
std::unique_ptr<ChildProcess> Attach(const Options& o, pid_t pid) {
  const std::string command = Substitute(o.attach, "%p", std::to_string(pid));
  ChildOptions options;
  options.out = ChildOutput::Inherited();
  options.err = ChildOutput::Inherited();
  auto tool = std::make_unique<ChildProcess>(
      std::vector<std::string>{"/bin/sh", "-c", "exec " + command}, options);
  const std::string status = "/proc/" + std::to_string(pid) + "/status";
  WaitFor(
      [&] {
        const std::string text = Slurp(status);
        const auto at = text.find("TracerPid:");
        return !tool->Running() ||
               (at != std::string::npos && std::atoi(text.c_str() + at + 10) != 0);
      },
      std::chrono::seconds(5), std::chrono::microseconds(10000));
  std::printf("  attached: %s\n", command.c_str());
  return tool;
}

ThroughputRun ScrivletThroughput(const Options& o, const std::string& stream, termios& seen_line,
                                 Failures& failures) {
  Port port;
  port.SetLine(RawLine());
  Installation inst(o, "tp", port.slave_path());
  auto program = inst.Start();
  seen_line = port.Line();
  std::unique_ptr<ChildProcess> tool;
  if (!o.attach.empty()) tool = Attach(o, program->pid());

  const SchedSample sched_before = ReadSched(program->pid());
  const auto start = SteadyClock::now();
  WriterCost writer;
  writer.cpu_s = WriterCost::SelfCpu();
  Feed(port, stream, *program, &writer);
  // Only the last part-block waits for the exit.
  const std::uint64_t logged = stream.size() - (kLogBlock - 1);
  WaitForSize(inst.log(), logged, *program);
  const auto end = SteadyClock::now();
  const SchedSample sched = ReadSched(program->pid()) - sched_before;
  writer.cpu_s = WriterCost::SelfCpu() - writer.cpu_s;
  const long long rss_peak_kib =
      StatusField(Slurp("/proc/" + std::to_string(program->pid()) + "/status"), "VmHWM");

  if (tool) {
    tool->Signal(SIGINT);
    if (!tool->Wait(std::chrono::seconds(30))) std::printf("  the attached tool did not end\n");
  }
  inst.Stop(*program);
  if (!program->ExitedWith(0)) {
    failures.Add("scrivlet ended with " + program->Ending() + " after SIGTERM");
  }
  if (const auto diff = Compare(stream, inst.log()); !diff.empty()) {
    failures.Add("scrivlet's capture log is not what was sent: " + diff);
  }
  const std::string expected = ExpectedLatestLine(stream);
  if (Slurp(inst.latest()) != expected) {
    failures.Add("scrivlet's latest-line file does not hold the last line (" +
                 std::to_string(Slurp(inst.latest()).size()) + " bytes, " +
                 std::to_string(expected.size()) + " expected)");
  }
  return {Seconds(end - start), program->UserSeconds(), program->SystemSeconds(), stream.size(),
          sched, writer, rss_peak_kib};
}

ThroughputRun CatThroughput(const Options& o, const std::string& stream, const termios& line,
                            Failures& failures) {
  Port port;
  port.SetLine(line);
  ScratchDir dir(o, "cat");
  const std::string out = dir.path() + "cat.out";
  ChildOptions options;
  options.out = ChildOutput::ToFile(out);
  options.err = ChildOutput::ToFile(dir.path() + "stderr.txt");
  auto cat = StartCat(port.slave_path(), options, dir.path());

  const SchedSample sched_before = ReadSched(cat->pid());
  const auto start = SteadyClock::now();
  WriterCost writer;
  writer.cpu_s = WriterCost::SelfCpu();
  Feed(port, stream, *cat, &writer);
  WaitForSize(out, stream.size(), *cat);
  const auto end = SteadyClock::now();
  const SchedSample sched = ReadSched(cat->pid()) - sched_before;
  writer.cpu_s = WriterCost::SelfCpu() - writer.cpu_s;

  cat->Signal(SIGTERM);
  if (!cat->Wait(std::chrono::seconds(10))) throw BenchError("cat did not end on SIGTERM");
  if (!cat->KilledBy(SIGTERM)) failures.Add("cat ended with " + cat->Ending());
  if (const auto diff = Compare(stream, out); !diff.empty()) {
    failures.Add("cat's output is not what was sent: " + diff);
  }
  return {Seconds(end - start), cat->UserSeconds(), cat->SystemSeconds(), stream.size(), sched,
          writer};
}

// ---------------------------------------------------------------- latency

struct LatencyFigures {
  std::vector<double> micros;  // one per line that arrived, in order
  int missed = 0;
};

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  // Nearest rank: the smallest value with at least p of the sample at or below it.
  const auto rank = static_cast<std::size_t>(std::ceil(p * static_cast<double>(v.size())));
  return v[std::min(v.size() - 1, rank == 0 ? 0 : rank - 1)];
}

std::string LineText(int i) {
  char text[32];
  std::snprintf(text, sizeof text, "reading %06d", i);
  return text;
}

// Sends the lines at a steady pace; `arrived(i, deadline)` returns once line i
// has arrived or the deadline passed, saying which.
LatencyFigures PacedLines(const Options& o, const Port& port, ChildProcess& reader,
                          const std::function<bool(int, SteadyClock::time_point)>& arrived) {
  LatencyFigures figures;
  const int total = o.warmup_lines + o.lines;
  auto next = SteadyClock::now();
  for (int i = 0; i < total; ++i) {
    std::this_thread::sleep_until(next);
    next += std::chrono::microseconds(o.interval_us);
    const std::string bytes = LineText(i) + "\r\n";
    const auto sent = SteadyClock::now();
    Feed(port, bytes, reader);
    const bool ok = arrived(i, sent + kLineLimit);
    const auto seen = SteadyClock::now();
    if (i < o.warmup_lines) continue;
    if (ok) {
      figures.micros.push_back(Micros(seen - sent));
    } else {
      ++figures.missed;
    }
    // A late line pushes the schedule back rather than bunching the next ones.
    next = std::max(next, seen);
  }
  return figures;
}

int MillisecondsLeft(SteadyClock::time_point deadline) {
  const auto left = std::chrono::duration_cast<milliseconds>(deadline - SteadyClock::now()).count();
  return static_cast<int>(std::max<long long>(0, left) + 1);
}

LatencyFigures ScrivletLatency(const Options& o, Failures& failures) {
  Port port;
  port.SetLine(RawLine());
  Installation inst(o, "lat", port.slave_path());
  auto program = inst.Start();

  UniqueFd notify(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  if (notify.get() < 0) throw BenchError(Errno("inotify_init1"));
  // Renamed into place here; a program writing in place shows as a close.
  if (::inotify_add_watch(notify.get(), inst.dir().c_str(), IN_MOVED_TO | IN_CLOSE_WRITE) < 0) {
    throw BenchError(Errno("inotify_add_watch " + inst.dir()));
  }
  const std::string latest = inst.latest();
  auto figures = PacedLines(o, port, *program, [&](int i, SteadyClock::time_point deadline) {
    const std::string want = LineText(i);
    alignas(inotify_event) char buffer[4096];
    for (;;) {
      pollfd p{notify.get(), POLLIN, 0};
      if (::poll(&p, 1, MillisecondsLeft(deadline)) <= 0 && SteadyClock::now() >= deadline) {
        return false;
      }
      const ssize_t n = ::read(notify.get(), buffer, sizeof buffer);
      if (n <= 0) continue;
      bool touched = false;
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->len > 0 && std::strcmp(event->name, "latest.txt") == 0) touched = true;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
      if (touched && Slurp(latest) == want) return true;
    }
  });
  inst.Stop(*program);
  if (!program->ExitedWith(0)) {
    failures.Add("scrivlet ended with " + program->Ending() + " after SIGTERM (latency run)");
  }
  return figures;
}

LatencyFigures CatLatency(const Options& o, const termios& line) {
  Port port;
  port.SetLine(line);
  ScratchDir dir(o, "catlat");
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw BenchError(Errno("pipe2"));
  UniqueFd from_cat(fds[0]);
  UniqueFd to_bench(fds[1]);
  ChildOptions options;
  options.out = ChildOutput::ToDescriptor(to_bench.get());
  options.err = ChildOutput::ToFile(dir.path() + "stderr.txt");
  auto cat = StartCat(port.slave_path(), options, dir.path());
  to_bench.Reset();

  std::string pending;
  auto figures = PacedLines(o, port, *cat, [&](int i, SteadyClock::time_point deadline) {
    const std::string want = LineText(i) + "\r";
    char buffer[4096];
    for (;;) {
      if (const auto at = pending.find(want); at != std::string::npos) {
        pending.erase(0, at + want.size());
        return true;
      }
      pollfd p{from_cat.get(), POLLIN, 0};
      if (::poll(&p, 1, MillisecondsLeft(deadline)) <= 0 && SteadyClock::now() >= deadline) {
        return false;
      }
      const ssize_t n = ::read(from_cat.get(), buffer, sizeof buffer);
      if (n == 0) throw BenchError("cat closed its output (" + cat->Ending() + ")");
      if (n > 0) pending.append(buffer, static_cast<std::size_t>(n));
    }
  });
  cat->Signal(SIGTERM);
  cat->Wait(std::chrono::seconds(10));
  return figures;
}

// ------------------------------------------------------------------- idle

struct ProcessCounters {
  long long utime = 0;
  long long stime = 0;
  long long voluntary = 0;    // main thread, /proc/PID/status
  long long involuntary = 0;  // main thread
  long long all_switches = 0;  // every thread, /proc/PID/task/*/status
  int threads = 0;
};

ProcessCounters ReadCounters(pid_t pid) {
  ProcessCounters c;
  const std::string base = "/proc/" + std::to_string(pid);
  // Fields after the command name, which may itself hold spaces and brackets.
  const std::string stat = Slurp(base + "/stat");
  const auto close = stat.rfind(')');
  if (close == std::string::npos) throw BenchError("cannot read " + base + "/stat");
  std::istringstream fields(stat.substr(close + 2));
  std::vector<std::string> f;
  for (std::string word; fields >> word;) f.push_back(word);
  // utime and stime are fields 14 and 15 of the whole line, 12 and 13 here.
  if (f.size() < 13) throw BenchError("short " + base + "/stat");
  c.utime = std::atoll(f[11].c_str());
  c.stime = std::atoll(f[12].c_str());
  const std::string status = Slurp(base + "/status");
  c.voluntary = StatusField(status, "voluntary_ctxt_switches");
  c.involuntary = StatusField(status, "nonvoluntary_ctxt_switches");
  std::error_code ec;
  for (const auto& task : fs::directory_iterator(base + "/task", ec)) {
    const std::string t = Slurp(task.path().string() + "/status");
    c.all_switches += StatusField(t, "voluntary_ctxt_switches") +
                      StatusField(t, "nonvoluntary_ctxt_switches");
    ++c.threads;
  }
  return c;
}

// True when every thread of `pid` sleeps.
bool AllThreadsAsleep(pid_t pid) {
  std::error_code ec;
  int seen = 0;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    const std::string stat = Slurp(task.path().string() + "/stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) return false;
    const char state = stat[close + 2];
    if (state != 'S' && state != 'I') return false;
    ++seen;
  }
  return seen > 0;
}

struct IdleFigures {
  ProcessCounters before;
  ProcessCounters after;
  double window_s = 0;
  long ticks_per_second = 100;
};

IdleFigures ScrivletIdle(const Options& o, Failures& failures) {
  Port port;
  port.SetLine(RawLine());
  Installation inst(o, "idle", port.slave_path());
  auto program = inst.Start();
  // The latest-line writer's thread starts with the first line: give it one,
  // so that its idling is measured too.
  Feed(port, "idle\r", *program);
  if (!WaitFor([&] { return Slurp(inst.latest()) == "idle"; }, std::chrono::seconds(5),
               std::chrono::microseconds(1000))) {
    failures.Add("scrivlet's latest-line file never held the line sent before the idle window");
  }
  // Start-up work is not idling: begin once every thread sleeps.
  if (!WaitFor([&] { return AllThreadsAsleep(program->pid()); }, std::chrono::seconds(5),
               std::chrono::microseconds(1000))) {
    std::printf("  note: scrivlet's threads did not all settle asleep within 5 s\n");
  }
  IdleFigures f;
  f.ticks_per_second = ::sysconf(_SC_CLK_TCK);
  f.before = ReadCounters(program->pid());
  const auto start = SteadyClock::now();
  // This sleep is the measurement window itself, not a wait for something.
  std::this_thread::sleep_for(std::chrono::seconds(o.idle_seconds));
  f.after = ReadCounters(program->pid());
  f.window_s = Seconds(SteadyClock::now() - start);
  inst.Stop(*program);
  if (!program->ExitedWith(0)) {
    failures.Add("scrivlet ended with " + program->Ending() + " after SIGTERM (idle run)");
  }
  return f;
}

// ------------------------------------------------------------------- soak

constexpr std::uint64_t kSoakSettled = 64ull << 20;
constexpr std::uint64_t kSoakSampleEvery = 64ull << 20;
constexpr std::size_t kSoakPiece = 1 << 20;
constexpr long long kSoakRssSlackKiB = 1024;

struct SoakFigures {
  std::uint64_t bytes = 0;
  double wall_s = 0;
  double user_s = 0;
  double sys_s = 0;
  std::uint64_t settled_at = 0;  // bytes taken in when the baseline was read
  long long rss_settled_kib = 0;
  long long rss_end_kib = 0;
  long long rss_peak_kib = 0;    // VmHWM: the most it ever held
  std::vector<std::pair<std::uint64_t, long long>> samples;  // bytes in, VmRSS KiB
  double MBps() const { return static_cast<double>(bytes) / kMB / wall_s; }
  long long growth_kib() const { return rss_end_kib - rss_settled_kib; }
};

std::string ProcStatus(pid_t pid) { return Slurp("/proc/" + std::to_string(pid) + "/status"); }

// Empty when the file at `path` holds exactly the stream of `size` bytes,
// read and made again piece by piece.
std::string CompareWithStream(std::uint64_t size, const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  StreamSource source(size);
  std::string got(kSoakPiece, '\0');
  std::uint64_t at = 0;
  while (!source.done()) {
    const std::string_view want = source.Next(kSoakPiece);
    in.read(got.data(), static_cast<std::streamsize>(want.size()));
    const auto n = static_cast<std::size_t>(in.gcount());
    const auto mismatch = std::mismatch(want.begin(), want.end(), got.begin(), got.begin() + n);
    if (mismatch.first != want.end()) {
      return path + ": differs from what was sent at byte " +
             std::to_string(at + static_cast<std::uint64_t>(mismatch.first - want.begin())) +
             " (of " + std::to_string(size) + ")";
    }
    at += n;
  }
  if (in.peek() != std::ifstream::traits_type::eof()) {
    return path + ": longer than the " + std::to_string(size) + " bytes sent";
  }
  return {};
}

SoakFigures ScrivletSoak(const Options& o, Failures& failures) {
  Port port;
  port.SetLine(RawLine());
  Installation inst(o, "soak", port.slave_path());
  auto program = inst.Start();
  const pid_t pid = program->pid();

  SoakFigures f;
  f.bytes = o.soak_bytes;
  f.settled_at = std::min(kSoakSettled, o.soak_bytes / 2);
  StreamSource source(o.soak_bytes);
  std::string tail;  // the stream's last bytes, which hold its last line
  std::uint64_t sent = 0;
  std::uint64_t next_sample = f.settled_at;
  const auto start = SteadyClock::now();
  while (!source.done()) {
    const std::string_view piece = source.Next(kSoakPiece);
    Feed(port, piece, *program);
    sent += piece.size();
    tail.append(piece);
    if (tail.size() > 256) tail.erase(0, tail.size() - 256);
    if (sent >= next_sample && !source.done()) {
      // Everything sent so far taken in: the log holds all but its last
      // part-block. The pause is a few milliseconds, once per sample.
      WaitForSize(inst.log(), sent - (kLogBlock - 1), *program);
      const long long rss = StatusField(ProcStatus(pid), "VmRSS");
      if (f.samples.empty()) f.rss_settled_kib = rss;
      f.samples.emplace_back(sent, rss);
      next_sample = sent - sent % kSoakSampleEvery + kSoakSampleEvery;
    }
  }
  WaitForSize(inst.log(), o.soak_bytes - (kLogBlock - 1), *program);
  f.wall_s = Seconds(SteadyClock::now() - start);
  const std::string status = ProcStatus(pid);
  f.rss_end_kib = StatusField(status, "VmRSS");
  f.rss_peak_kib = StatusField(status, "VmHWM");
  f.samples.emplace_back(sent, f.rss_end_kib);

  inst.Stop(*program);
  f.user_s = program->UserSeconds();
  f.sys_s = program->SystemSeconds();
  if (!program->ExitedWith(0)) {
    failures.Add("scrivlet ended with " + program->Ending() + " after SIGTERM (soak)");
  }
  if (const auto diff = CompareWithStream(o.soak_bytes, inst.log()); !diff.empty()) {
    failures.Add("scrivlet's capture log is not what was sent (soak): " + diff);
  }
  if (Slurp(inst.latest()) != ExpectedLatestLine(tail)) {
    failures.Add("scrivlet's latest-line file does not hold the last line (soak)");
  }
  if (f.growth_kib() > kSoakRssSlackKiB || f.growth_kib() < -kSoakRssSlackKiB) {
    failures.Add("scrivlet's resident memory moved by " + std::to_string(f.growth_kib()) +
                 " KiB between the first " + std::to_string(f.settled_at >> 20) +
                 " MiB and the end of the soak (at most 1024 KiB either way)");
  }
  return f;
}

// ---------------------------------------------------------------- report

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n == 0 ? 0 : (n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2);
}

const char* Verdict(bool met) { return met ? "met" : "MISSED"; }

void PrintRow(const char* what, const std::string& scrivlet, const std::string& cat,
              const std::string& ratio, const std::string& target, const std::string& verdict) {
  std::printf("  %-22s %12s %12s %8s  %-26s %s\n", what, scrivlet.c_str(), cat.c_str(),
              ratio.c_str(), target.c_str(), verdict.c_str());
}

std::string Fixed(double v, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, v);
  return text;
}

void PrintMachine(const Options& o) {
  utsname u{};
  ::uname(&u);
  double load[3] = {0, 0, 0};
  ::getloadavg(load, 3);
  std::printf("machine: %s %s, %u cores, load average %.2f %.2f %.2f\n", u.sysname, u.release,
              std::thread::hardware_concurrency(), load[0], load[1], load[2]);
  std::printf("program: %s\n", o.program.c_str());
  std::printf("scratch: %s\n", o.tmpdir.c_str());
}

int Run(const Options& o) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::signal(SIGPIPE, SIG_IGN);
  PrintMachine(o);
  Failures failures;

  std::vector<ThroughputRun> scrivlet_tp;
  std::vector<ThroughputRun> cat_tp;
  termios scrivlet_line = RawLine();
  termios cat_line = RawLine();
  if (o.throughput) {
    const std::string stream = MakeStream(o.stream_bytes);
    std::printf("\n== throughput: %" PRIu64 " bytes, %d runs per reader, alternating ==\n",
                o.stream_bytes, o.runs);
    for (int run = 0; run < o.runs; ++run) {
      // Scrivlet first: cat then gets the very line settings scrivlet chose.
      const auto s = ScrivletThroughput(o, stream, scrivlet_line, failures);
      cat_line = scrivlet_line;
      // cat reads with plain blocking reads; a zero-length read would end it.
      cat_line.c_cc[VMIN] = 1;
      cat_line.c_cc[VTIME] = 0;
      const auto c = CatThroughput(o, stream, cat_line, failures);
      for (const auto* r : {&s, &c}) {
        const bool ours = r == &s;
        std::printf("  run %d  %-8s %8.1f MB/s  wall %.3f s  user %.3f s  sys %.3f s  "
                    "cpu/MB %.5f s\n",
                    run + 1, ours ? "scrivlet" : "cat", r->MBps(), r->wall_s, r->user_s, r->sys_s,
                    r->CpuPerMB());
        std::printf("         %-8s during the stream: on cpu %.3f s, waiting for a cpu %.3f s, "
                    "asleep %.3f s; %lld voluntary + %lld involuntary switches\n",
                    "", r->sched.on_cpu_s, r->sched.queued_s,
                    std::max(0.0, r->wall_s - r->sched.on_cpu_s - r->sched.queued_s),
                    r->sched.voluntary, r->sched.involuntary);
        std::printf("         %-8s writer: %lld writes, %lld found the port full, "
                    "bench cpu %.3f s\n",
                    "", r->writer.writes, r->writer.full, r->writer.cpu_s);
      }
      scrivlet_tp.push_back(s);
      cat_tp.push_back(c);
    }
    std::printf("  line as scrivlet set it: %s\n", DescribeLine(scrivlet_line).c_str());
    std::printf("  line cat read with:      %s\n", DescribeLine(cat_line).c_str());
  }

  LatencyFigures scrivlet_lat;
  LatencyFigures cat_lat;
  if (o.latency) {
    std::printf("\n== latency: %d lines (after %d warm-up lines), one every %d us ==\n", o.lines,
                o.warmup_lines, o.interval_us);
    scrivlet_lat = ScrivletLatency(o, failures);
    cat_lat = CatLatency(o, cat_line);
    for (const auto* which : {&scrivlet_lat, &cat_lat}) {
      const auto& v = which->micros;
      std::printf("  %-8s lines %zu missed %d  min %.1f  median %.1f  p90 %.1f  p99 %.1f  "
                  "max %.1f us\n",
                  which == &scrivlet_lat ? "scrivlet" : "cat", v.size(), which->missed,
                  v.empty() ? 0 : *std::min_element(v.begin(), v.end()), Percentile(v, 0.5),
                  Percentile(v, 0.9), Percentile(v, 0.99), Percentile(v, 1.0));
    }
    if (scrivlet_lat.missed > 0) {
      failures.Add(std::to_string(scrivlet_lat.missed) +
                   " lines never showed in scrivlet's latest-line file within 1 s");
    }
    if (cat_lat.missed > 0) {
      failures.Add(std::to_string(cat_lat.missed) + " lines never came out of cat within 1 s");
    }
  }

  std::optional<IdleFigures> idle;
  if (o.idle) {
    std::printf("\n== idle: scrivlet on a silent port for %d s ==\n", o.idle_seconds);
    idle = ScrivletIdle(o, failures);
    const auto& b = idle->before;
    const auto& a = idle->after;
    std::printf("  window %.3f s, %d thread(s), %ld ticks per second\n", idle->window_s,
                a.threads, idle->ticks_per_second);
    std::printf("  utime %lld -> %lld, stime %lld -> %lld ticks\n", b.utime, a.utime, b.stime,
                a.stime);
    std::printf("  main thread: voluntary %lld -> %lld, involuntary %lld -> %lld\n", b.voluntary,
                a.voluntary, b.involuntary, a.involuntary);
    std::printf("  all threads: context switches %lld -> %lld\n", b.all_switches, a.all_switches);
  }

  std::optional<SoakFigures> soak;
  if (o.soak) {
    std::printf("\n== soak: %" PRIu64 " MiB at full speed through scrivlet ==\n",
                o.soak_bytes >> 20);
    soak = ScrivletSoak(o, failures);
    std::printf("  %" PRIu64 " bytes in %.1f s: %.1f MB/s, user %.2f s, sys %.2f s\n", soak->bytes,
                soak->wall_s, soak->MBps(), soak->user_s, soak->sys_s);
    std::printf("  resident memory (VmRSS, KiB) after each MiB count:");
    for (const auto& [bytes, rss] : soak->samples) {
      std::printf(" %" PRIu64 ":%lld", bytes >> 20, rss);
    }
    std::printf("\n  after the first %" PRIu64 " MiB %lld KiB, at the end %lld KiB (%+lld KiB), "
                "peak %lld KiB\n",
                soak->settled_at >> 20, soak->rss_settled_kib, soak->rss_end_kib,
                soak->growth_kib(), soak->rss_peak_kib);
  }

  std::printf("\n== summary (medians; MB = 10^6 bytes) ==\n");
  PrintRow("figure", "scrivlet", "cat", "ratio", "target", "");
  if (o.throughput) {
    std::vector<double> s_rate, c_rate, s_cpu, c_cpu;
    for (const auto& r : scrivlet_tp) {
      s_rate.push_back(r.MBps());
      s_cpu.push_back(r.CpuPerMB());
    }
    for (const auto& r : cat_tp) {
      c_rate.push_back(r.MBps());
      c_cpu.push_back(r.CpuPerMB());
    }
    const double rate_ratio = Median(s_rate) / Median(c_rate);
    const double cpu_ratio = Median(s_cpu) / Median(c_cpu);
    long long rss_peak_kib = 0;
    for (const auto& r : scrivlet_tp) rss_peak_kib = std::max(rss_peak_kib, r.rss_peak_kib);
    PrintRow("throughput MB/s", Fixed(Median(s_rate), 1), Fixed(Median(c_rate), 1),
             Fixed(rate_ratio, 2), ">= 1.0 x cat", Verdict(rate_ratio >= 1.0));
    PrintRow("CPU ms per MB", Fixed(Median(s_cpu) * 1e3, 3), Fixed(Median(c_cpu) * 1e3, 3),
             Fixed(cpu_ratio, 2), "<= 1.5 x cat", Verdict(cpu_ratio <= 1.5));
    PrintRow("peak resident KiB", std::to_string(rss_peak_kib), "-", "", "<= 4096 (headless)",
             Verdict(rss_peak_kib <= 4096));
  }
  if (o.latency) {
    const auto& s = scrivlet_lat.micros;
    const auto& c = cat_lat.micros;
    const double s_median = Percentile(s, 0.5);
    PrintRow("latency median us", Fixed(s_median, 1), Fixed(Percentile(c, 0.5), 1),
             Fixed(s_median / Percentile(c, 0.5), 2), "scrivlet <= 300 us",
             Verdict(s_median <= 300 && !s.empty()));
    PrintRow("latency p90 us", Fixed(Percentile(s, 0.9), 1), Fixed(Percentile(c, 0.9), 1),
             Fixed(Percentile(s, 0.9) / Percentile(c, 0.9), 2), "", "");
    const double p99_ratio = Percentile(s, 0.99) / Percentile(c, 0.99);
    PrintRow("latency p99 us", Fixed(Percentile(s, 0.99), 1), Fixed(Percentile(c, 0.99), 1),
             Fixed(p99_ratio, 2), "<= 2 x cat", Verdict(p99_ratio <= 2 && !s.empty()));
    PrintRow("latency max us", Fixed(Percentile(s, 1.0), 1), Fixed(Percentile(c, 1.0), 1),
             Fixed(Percentile(s, 1.0) / Percentile(c, 1.0), 2), "", "");
  }
  if (idle) {
    const long long ticks = (idle->after.utime + idle->after.stime) -
                            (idle->before.utime + idle->before.stime);
    const long long wakeups = (idle->after.voluntary + idle->after.involuntary) -
                              (idle->before.voluntary + idle->before.involuntary);
    const long long all = idle->after.all_switches - idle->before.all_switches;
    const std::string window = std::to_string(o.idle_seconds) + " s";
    PrintRow(("idle CPU ticks/" + window).c_str(), std::to_string(ticks), "-", "", "0",
             Verdict(ticks == 0));
    PrintRow(("idle CPU s/" + window).c_str(),
             Fixed(static_cast<double>(ticks) / static_cast<double>(idle->ticks_per_second), 2),
             "-", "", "0", "");
    PrintRow(("idle wake-ups/" + window).c_str(), std::to_string(wakeups), "-", "",
             "0 (main thread)", Verdict(wakeups == 0));
    PrintRow("idle switches, all thr.", std::to_string(all), "-", "", "0",
             Verdict(all == 0));
  }
  if (soak) {
    PrintRow("soak MB/s", Fixed(soak->MBps(), 1), "-", "", "", "");
    PrintRow("soak RSS growth KiB", std::to_string(soak->growth_kib()), "-", "", "within 1024",
             Verdict(std::llabs(soak->growth_kib()) <= kSoakRssSlackKiB));
  }
  if (!failures.list.empty()) {
    std::printf("\n*** FAIL: %zu problem(s) ***\n", failures.list.size());
    for (const auto& f : failures.list) std::printf("  - %s\n", f.c_str());
    return 1;
  }
  std::printf("\nAll bytes arrived intact at both readers.\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(ParseOptions(argc, argv));
  } catch (const BenchError& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "scrivlet_pty_bench: error: %s\n", e.what());
    return 2;
  } catch (const std::exception& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "scrivlet_pty_bench: error: %s\n", e.what());
    return 2;
  }
}
