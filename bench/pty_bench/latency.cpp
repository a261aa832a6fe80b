/*
 * Times how long a single line takes to get from the port to its reader, for scrivlet and for cat.
 * PacedLines writes numbered lines at a fixed interval and passes each one to an ArrivalWait
 * callback with a deadline of send time plus 1 s. For scrivlet the callback watches the program's
 * directory with inotify until latest.txt holds the line; for cat it reads cat's output through a
 * pipe until the line appears. MeasureLatency runs both in turn, prints nearest-rank percentiles
 * in microseconds and records missed lines as failures.
 */
#include "pty_bench/latency.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "base/unique_fd_posix.h"
#include "pty_bench/port.h"
#include "pty_bench/readers.h"
#include "support/child_process_linux.h"
#include "support/files.h"

namespace scrivlet::pty_bench {
namespace {

using std::chrono::milliseconds;
using test_support::ChildOptions;
using test_support::ChildOutput;
using test_support::ChildProcess;
using test_support::Slurp;

// Rounds down to whole milliseconds and adds one, so poll does not wake just before the deadline;
// a deadline already past still gives 1 ms, never the negative timeout that poll would treat as
// waiting forever.
int MillisecondsLeft(SteadyClock::time_point deadline) {
  const auto left = std::chrono::duration_cast<milliseconds>(deadline - SteadyClock::now()).count();
  return static_cast<int>(std::max<long long>(0, left) + 1);
}

LatencyFigures ScrivletLatency(const Options& o, Failures& failures) {
  Port port;
  port.SetLine(RawLine());
  Installation inst(o, "lat", port.slave_path());
  auto program = inst.Start();

  // Non-blocking, so a read after a timed-out poll returns at once instead of waiting for the next
  // event.
  UniqueFd notify(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  if (notify.get() < 0) throw BenchError(Errno("inotify_init1"));
  // Renamed into place here; a program writing in place shows as a close.
  if (::inotify_add_watch(notify.get(), inst.dir().c_str(), IN_MOVED_TO | IN_CLOSE_WRITE) < 0) {
    throw BenchError(Errno("inotify_add_watch " + inst.dir()));
  }
  const std::string latest = inst.latest();
  auto figures = PacedLines(
      o, port, *program,
      [&](int i, SteadyClock::time_point deadline) -> std::optional<SteadyClock::time_point> {
        const std::string want = LineText(i);
        alignas(inotify_event) char buffer[4096];
        for (;;) {
          pollfd p{notify.get(), POLLIN, 0};
          // A timeout or poll error before the deadline falls through to the read; the line is
          // given up only once the deadline has really passed.
          if (::poll(&p, 1, MillisecondsLeft(deadline)) <= 0 && SteadyClock::now() >= deadline) {
            return std::nullopt;
          }
          const ssize_t n = ::read(notify.get(), buffer, sizeof buffer);
          // EAGAIN or an error just goes back to polling.
          if (n <= 0) continue;
          bool touched = false;
          for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            // Events for other names, or for the directory itself (len 0), are skipped.
            if (event->len > 0 && std::strcmp(event->name, "latest.txt") == 0) touched = true;
            // Each record is the fixed header plus len bytes of padded name, so this steps to the
            // next record in the buffer.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
          }
          // An event is not enough on its own: the file must hold exactly this line's text, so an
          // event left over from an earlier line does not end the wait.
          if (touched && Slurp(latest) == want) return SteadyClock::now();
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
  // The bench's copy of the write end is closed once cat holds its own, so cat exiting shows as
  // end of file on from_cat.
  to_bench.Reset();

  // Bytes read but not yet matched carry over between lines, because one read can hold the end of
  // one line and the start of the next.
  std::string pending;
  auto figures = PacedLines(
      o, port, *cat,
      [&](int i, SteadyClock::time_point deadline) -> std::optional<SteadyClock::time_point> {
        // The CR sent with the line is part of the match; the LF after it stays in pending, and
        // the next line's find skips over it.
        const std::string want = LineText(i) + "\r";
        char buffer[4096];
        for (;;) {
          if (const auto at = pending.find(want); at != std::string::npos) {
            pending.erase(0, at + want.size());
            return SteadyClock::now();
          }
          pollfd p{from_cat.get(), POLLIN, 0};
          if (::poll(&p, 1, MillisecondsLeft(deadline)) <= 0 && SteadyClock::now() >= deadline) {
            return std::nullopt;
          }
          const ssize_t n = ::read(from_cat.get(), buffer, sizeof buffer);
          // End of file means cat has exited, which ends the whole bench with an error.
          if (n == 0) throw BenchError("cat closed its output (" + cat->Ending() + ")");
          if (n > 0) pending.append(buffer, static_cast<std::size_t>(n));
        }
      });
  cat->Signal(SIGTERM);
  cat->Wait(std::chrono::seconds(10));
  return figures;
}

}  // namespace

std::string LineText(int i) {
  char text[32];
  std::snprintf(text, sizeof text, "reading %06d", i);
  return text;
}

LatencyFigures PacedLines(const Options& o, const Port& port, ChildProcess& reader,
                          const ArrivalWait& arrived) {
  LatencyFigures figures;
  // Warm-up lines are sent and waited for in the same way but are not counted, e.g. 20 + 2000
  // sends 2020 lines and times the last 2000.
  const int total = o.warmup_lines + o.lines;
  auto next = SteadyClock::now();
  for (int i = 0; i < total; ++i) {
    std::this_thread::sleep_until(next);
    // The schedule advances from the planned time, not from now, so the pace does not drift with
    // each line's send cost.
    next += std::chrono::microseconds(o.interval_us);
    const std::string bytes = LineText(i) + "\r\n";
    const auto sent = SteadyClock::now();
    Feed(port, bytes, reader);
    // Each line waits at most kLineLimit for its reader before the next one is scheduled.
    const auto seen = arrived(i, sent + kLineLimit);
    if (i >= o.warmup_lines) {
      if (seen) {
        figures.micros.push_back(Micros(*seen - sent));
      } else {
        ++figures.missed;
      }
    }
    // A late line pushes the schedule back rather than bunching the next ones.
    next = std::max(next, SteadyClock::now());
  }
  return figures;
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  // Nearest rank: the smallest value with at least p of the sample at or below it.
  const auto rank = static_cast<std::size_t>(std::ceil(p * static_cast<double>(v.size())));
  return v[std::min(v.size() - 1, rank == 0 ? 0 : rank - 1)];
}

LatencyResults MeasureLatency(const Options& o, const termios& cat_line, Failures& failures) {
  LatencyResults f;
  std::printf("\n== latency: %d lines (after %d warm-up lines), one every %d us ==\n", o.lines,
              o.warmup_lines, o.interval_us);
  f.scrivlet = ScrivletLatency(o, failures);
  // cat uses the line passed in from Run: the one the program chose in the throughput run, or
  // RawLine when there was none.
  f.cat = CatLatency(o, cat_line);
  for (const auto* which : {&f.scrivlet, &f.cat}) {
    const auto& v = which->micros;
    std::printf(
        "  %-8s lines %zu missed %d  min %.1f  median %.1f  p90 %.1f  p99 %.1f  "
        "max %.1f us\n",
        which == &f.scrivlet ? "scrivlet" : "cat", v.size(), which->missed,
        v.empty() ? 0 : *std::min_element(v.begin(), v.end()), Percentile(v, 0.5),
        Percentile(v, 0.9), Percentile(v, 0.99), Percentile(v, 1.0));
  }
  if (f.scrivlet.missed > 0) {
    failures.Add(std::to_string(f.scrivlet.missed) +
                 " lines never showed in scrivlet's latest-line file within 1 s");
  }
  if (f.cat.missed > 0) {
    failures.Add(std::to_string(f.cat.missed) + " lines never came out of cat within 1 s");
  }
  return f;
}

}  // namespace scrivlet::pty_bench
