/*
 * Measures the CPU time and context switches of the scrivlet program while its port stays silent.
 * ScrivletIdle starts the program on a raw pseudo-terminal, feeds one line so that every thread
 * has started, waits for all threads to sleep, then reads /proc counters before and after sleeping
 * for o.idle_seconds. MeasureIdle prints both snapshots side by side. The program is stopped
 * afterwards, and an exit other than 0 is recorded as a failure.
 */
#include "pty_bench/idle.h"

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pty_bench/port.h"
#include "pty_bench/readers.h"
#include "support/files.h"
#include "support/wait_for.h"

namespace scrivlet::pty_bench {
namespace {

namespace fs = std::filesystem;
using test_support::Slurp;
using test_support::WaitFor;

// Takes one snapshot: CPU ticks from /proc/PID/stat, the main thread's switches from its status
// file, and switches summed over every task directory; a task directory that cannot be listed
// leaves all_switches and threads at 0, since ec absorbs the error.
ProcessCounters ReadCounters(pid_t pid) {
  ProcessCounters c;
  const std::string base = "/proc/" + std::to_string(pid);
  // Fields after the command name, which may itself hold spaces and brackets.
  const std::string stat = Slurp(base + "/stat");
  // rfind takes the last ')' so that a command name such as "a) b" cannot shift the fields; the
  // fields then start two characters on, after the space.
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
    c.all_switches +=
        StatusField(t, "voluntary_ctxt_switches") + StatusField(t, "nonvoluntary_ctxt_switches");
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
    // A stat line that ends at the ')' shows no state, so it counts as awake.
    if (close == std::string::npos || close + 2 >= stat.size()) return false;
    const char state = stat[close + 2];
    // Only S (sleeping) and I (idle) count as settled; any other letter, such as R or D, keeps the
    // wait going.
    if (state != 'S' && state != 'I') return false;
    ++seen;
  }
  // An empty or unreadable task directory gives false, so the wait keeps polling rather than
  // passing with no thread seen.
  return seen > 0;
}

IdleFigures ScrivletIdle(const Options& o, Failures& failures) {
  Port port;
  port.SetLine(RawLine());
  Installation inst(o, "idle", port.slave_path());
  auto program = inst.Start();
  // The latest-line writer's thread starts with the first line: give it one,
  // so that its idling is measured too.
  Feed(port, "idle\r", *program);
  // Polls every millisecond for up to 5 s; a miss is recorded as a failure, but the idle window
  // still runs.
  if (!WaitFor([&] { return Slurp(inst.latest()) == "idle"; }, std::chrono::seconds(5),
               std::chrono::microseconds(1000))) {
    failures.Add("scrivlet's latest-line file never held the line sent before the idle window");
  }
  // Start-up work is not idling: begin once every thread sleeps.
  if (!WaitFor([&] { return AllThreadsAsleep(program->pid()); }, std::chrono::seconds(5),
               std::chrono::microseconds(1000))) {
    // Only a note: the window is measured anyway and may then include work that was still under
    // way.
    std::printf("  note: scrivlet's threads did not all settle asleep within 5 s\n");
  }
  IdleFigures f;
  // Converts the utime and stime deltas to seconds, e.g. 3 ticks at 100 per second is 30 ms.
  f.ticks_per_second = ::sysconf(_SC_CLK_TCK);
  f.before = ReadCounters(program->pid());
  const auto start = SteadyClock::now();
  // This sleep is the measurement window itself, not a wait for something.
  std::this_thread::sleep_for(std::chrono::seconds(o.idle_seconds));
  f.after = ReadCounters(program->pid());
  // The window is measured rather than taken as idle_seconds, because the sleep and the two
  // ReadCounters calls can run longer than asked.
  f.window_s = Seconds(SteadyClock::now() - start);
  inst.Stop(*program);
  if (!program->ExitedWith(0)) {
    failures.Add("scrivlet ended with " + program->Ending() + " after SIGTERM (idle run)");
  }
  return f;
}

}  // namespace

IdleFigures MeasureIdle(const Options& o, Failures& failures) {
  std::printf("\n== idle: scrivlet on a silent port for %d s ==\n", o.idle_seconds);
  const IdleFigures idle = ScrivletIdle(o, failures);
  const auto& b = idle.before;
  const auto& a = idle.after;
  std::printf("  window %.3f s, %d thread(s), %ld ticks per second\n", idle.window_s, a.threads,
              idle.ticks_per_second);
  std::printf("  utime %lld -> %lld, stime %lld -> %lld ticks\n", b.utime, a.utime, b.stime,
              a.stime);
  std::printf("  main thread: voluntary %lld -> %lld, involuntary %lld -> %lld\n", b.voluntary,
              a.voluntary, b.involuntary, a.involuntary);
  std::printf("  all threads: context switches %lld -> %lld\n", b.all_switches, a.all_switches);
  return idle;
}

}  // namespace scrivlet::pty_bench
