/*
 * Compares the program with cat on throughput. Each run puts the same stream through a fresh copy
 * of the program and then through cat, each on its own pty, with cat reading under the line
 * settings the program chose. Timing runs from the first write until the output reaches its size.
 * Around it are read per-thread scheduler figures from /proc, the bench's own CPU and the
 * program's peak memory. After stopping, each output is compared byte for byte with the stream,
 * and the program's latest-line file with the stream's last line. Differences become failures, not
 * exceptions. A diagnosis tool given by --attach can be started on the program before timing
 * begins.
 */
#include "pty_bench/throughput.h"

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>

#include "pty_bench/readers.h"
#include "pty_bench/stream.h"
#include "support/child_process_linux.h"
#include "support/files.h"
#include "support/wait_for.h"

namespace scrivlet::pty_bench {
namespace {

namespace fs = std::filesystem;
using test_support::ChildOptions;
using test_support::ChildOutput;
using test_support::ChildProcess;
using test_support::Slurp;
using test_support::WaitFor;

// Sums over every thread under /proc/<pid>/task. Each schedstat begins with nanoseconds on a CPU
// and nanoseconds waiting for one, converted here to seconds. An unreadable directory or file adds
// zeros.
SchedSample ReadSched(pid_t pid) {
  SchedSample s;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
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

// Searching resumes past each replacement, so a replacement holding `from` is not replaced again:
// "x %p %p" with "42" gives "x 42 42".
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
        // The 10 skips "TracerPid:"; a nonzero value there means something traces the program.
        return !tool->Running() ||
               (at != std::string::npos && std::atoi(text.c_str() + at + 10) != 0);
      },
      std::chrono::seconds(5), std::chrono::microseconds(10000));
  std::printf("  attached: %s\n", command.c_str());
  return tool;
}

}  // namespace

ThroughputRun ScrivletThroughput(const Options& o, const std::string& stream, termios& seen_line,
                                 Failures& failures, const std::string& more_settings) {
  Port port;
  port.SetLine(RawLine());
  Installation inst(o, "tp", port.slave_path(), more_settings);
  auto program = inst.Start();
  // The line settings as the program left them once it opened the port; cat's runs are given
  // these.
  seen_line = port.Line();
  std::unique_ptr<ChildProcess> tool;
  if (!o.attach.empty()) tool = Attach(o, program->pid());

  // Taken before the start time and after the tool is attached, so neither startup is counted.
  const SchedSample sched_before = ReadSched(program->pid());
  const auto start = SteadyClock::now();
  WriterCost writer;
  // The bench's own CPU before the stream; the difference is taken below.
  writer.cpu_s = WriterCost::SelfCpu();
  Feed(port, stream, *program, &writer);
  // Only the last part-block waits for the exit.
  const std::uint64_t logged = stream.size() - (kLogBlock - 1);
  WaitForSize(inst.log(), logged, *program);
  const auto end = SteadyClock::now();
  const SchedSample sched = ReadSched(program->pid()) - sched_before;
  writer.cpu_s = WriterCost::SelfCpu() - writer.cpu_s;
  // Read before Stop, while the program's /proc entry still exists.
  const long long rss_peak_kib =
      StatusField(Slurp("/proc/" + std::to_string(program->pid()) + "/status"), "VmHWM");

  if (tool) {
    // The tool is sent SIGINT and given up to 30 s; one that does not end is only reported.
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
  // Built in the order ThroughputRun declares its fields.
  return {Seconds(end - start),
          program->UserSeconds(),
          program->SystemSeconds(),
          stream.size(),
          sched,
          writer,
          rss_peak_kib};
}

namespace {

// Runs on the line given by the caller, and waits for the full size, since cat keeps nothing back
// until it ends.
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
  // cat is expected to die from SIGTERM; any other ending is a failure.
  if (!cat->KilledBy(SIGTERM)) failures.Add("cat ended with " + cat->Ending());
  if (const auto diff = Compare(stream, out); !diff.empty()) {
    failures.Add("cat's output is not what was sent: " + diff);
  }
  return {
      Seconds(end - start), cat->UserSeconds(), cat->SystemSeconds(), stream.size(), sched, writer};
}

}  // namespace

SchedSample SchedSample::operator-(const SchedSample& earlier) const {
  // Field by field, for figures over a stretch of time such as the stream.
  return {on_cpu_s - earlier.on_cpu_s, queued_s - earlier.queued_s, voluntary - earlier.voluntary,
          involuntary - earlier.involuntary};
}

void PrintRun(int number, const char* reader, const ThroughputRun& r) {
  std::printf(
      "  run %d  %-8s %8.1f MB/s  wall %.3f s  user %.3f s  sys %.3f s  "
      "cpu/MB %.5f s\n",
      number, reader, r.MBps(), r.wall_s, r.user_s, r.sys_s, r.CpuPerMB());
  std::printf(
      "         %-8s during the stream: on cpu %.3f s, waiting for a cpu %.3f s, "
      "asleep %.3f s; %lld voluntary + %lld involuntary switches\n",
      "", r.sched.on_cpu_s, r.sched.queued_s,
      std::max(0.0, r.wall_s - r.sched.on_cpu_s - r.sched.queued_s), r.sched.voluntary,
      r.sched.involuntary);
  std::printf("         %-8s writer: %lld writes, %lld found the port full, bench cpu %.3f s\n", "",
              r.writer.writes, r.writer.full, r.writer.cpu_s);
}

ThroughputFigures MeasureThroughput(const Options& o, Failures& failures) {
  ThroughputFigures f;
  // Made once; every run of both readers gets the same bytes.
  const std::string stream = MakeStream(o.stream_bytes);
  std::printf("\n== throughput: %" PRIu64 " bytes, %d runs per reader, alternating ==\n",
              o.stream_bytes, o.runs);
  for (int run = 0; run < o.runs; ++run) {
    // Scrivlet first: cat then gets the very line settings scrivlet chose.
    const auto s = ScrivletThroughput(o, stream, f.scrivlet_line, failures);
    f.cat_line = f.scrivlet_line;
    // cat reads with plain blocking reads; a zero-length read would end it.
    f.cat_line.c_cc[VMIN] = 1;
    f.cat_line.c_cc[VTIME] = 0;
    const auto c = CatThroughput(o, stream, f.cat_line, failures);
    PrintRun(run + 1, "scrivlet", s);
    PrintRun(run + 1, "cat", c);
    f.scrivlet.push_back(s);
    f.cat.push_back(c);
  }
  std::printf("  line as scrivlet set it: %s\n", DescribeLine(f.scrivlet_line).c_str());
  std::printf("  line cat read with:      %s\n", DescribeLine(f.cat_line).c_str());
  return f;
}

}  // namespace scrivlet::pty_bench
