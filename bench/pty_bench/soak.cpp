/*
 * Runs the soak: o.soak_bytes, made on the fly in 1 MiB pieces, go through one copy of the program
 * at full speed. VmRSS is read from /proc at the settled point and at each 64 MiB boundary after
 * it, each time once the log has caught up. At the end the log is compared with the stream made
 * again piece by piece, so neither is held whole in memory. The latest-line file is checked
 * against the kept tail, and RSS growth from the first sample to the end is checked against
 * kSoakRssSlackKiB. MeasureSoak prints what ScrivletSoak gathered.
 */
#include "pty_bench/soak.h"

#include <sys/types.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

#include "pty_bench/port.h"
#include "pty_bench/readers.h"
#include "pty_bench/stream.h"
#include "support/files.h"

namespace scrivlet::pty_bench {
namespace {

using test_support::Slurp;

constexpr std::uint64_t kSoakSettled = 64ull << 20;
constexpr std::uint64_t kSoakSampleEvery = 64ull << 20;
constexpr std::size_t kSoakPiece = 1 << 20;

// Reads the whole status file of `pid` for StatusField to search.
std::string ProcStatus(pid_t pid) { return Slurp("/proc/" + std::to_string(pid) + "/status"); }

// Empty when the file at `path` holds exactly the stream of `size` bytes,
// read and made again piece by piece.
std::string CompareWithStream(std::uint64_t size, const std::string& path) {
  // A fresh StreamSource of the same size yields the same bytes, so the stream that was sent is
  // remade rather than kept.
  std::ifstream in(path, std::ios::binary);
  StreamSource source(size);
  std::string got(kSoakPiece, '\0');
  std::uint64_t at = 0;
  while (!source.done()) {
    const std::string_view want = source.Next(kSoakPiece);
    in.read(got.data(), static_cast<std::streamsize>(want.size()));
    const auto n = static_cast<std::size_t>(in.gcount());
    // If the read came up short, the range ends at n and the mismatch falls on the first missing
    // byte. A missing file reads 0 bytes and so differs at byte 0.
    const auto mismatch = std::mismatch(want.begin(), want.end(), got.begin(), got.begin() + n);
    if (mismatch.first != want.end()) {
      return path + ": differs from what was sent at byte " +
             std::to_string(at + static_cast<std::uint64_t>(mismatch.first - want.begin())) +
             " (of " + std::to_string(size) + ")";
    }
    at += n;
  }
  // Anything left after all `size` bytes makes the log longer than what was sent.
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
  // Capped at half the soak so a small soak still has a baseline before its end: a 32 MiB soak
  // settles at 16 MiB.
  f.settled_at = std::min(kSoakSettled, o.soak_bytes / 2);
  StreamSource source(o.soak_bytes);
  // The stream ends in a fixed tail holding its last two CRs, so 256 bytes are enough for
  // ExpectedLatestLine.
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
    // The final sample is taken after the loop, not here.
    if (sent >= next_sample && !source.done()) {
      // Everything sent so far taken in: the log holds all but its last
      // part-block. The pause is a few milliseconds, once per sample.
      WaitForSize(inst.log(), sent - (kLogBlock - 1), *program);
      const long long rss = StatusField(ProcStatus(pid), "VmRSS");
      // The first sample is the baseline that growth is measured from.
      if (f.samples.empty()) f.rss_settled_kib = rss;
      f.samples.emplace_back(sent, rss);
      // Rounds up to the next multiple of 64 MiB: sent = 65 MiB gives 65 - 1 + 64 = 128 MiB.
      next_sample = sent - sent % kSoakSampleEvery + kSoakSampleEvery;
    }
  }
  WaitForSize(inst.log(), o.soak_bytes - (kLogBlock - 1), *program);
  f.wall_s = Seconds(SteadyClock::now() - start);
  const std::string status = ProcStatus(pid);
  f.rss_end_kib = StatusField(status, "VmRSS");
  f.rss_peak_kib = StatusField(status, "VmHWM");
  // The end value closes the printed series.
  f.samples.emplace_back(sent, f.rss_end_kib);

  // Stopped before reading user and system time, which are taken from the ended child.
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
  // Growth is checked both ways; a shrink beyond the slack fails as well.
  if (f.growth_kib() > kSoakRssSlackKiB || f.growth_kib() < -kSoakRssSlackKiB) {
    failures.Add("scrivlet's resident memory moved by " + std::to_string(f.growth_kib()) +
                 " KiB between the first " + std::to_string(f.settled_at >> 20) +
                 " MiB and the end of the soak (at most 1024 KiB either way)");
  }
  return f;
}

}  // namespace

SoakFigures MeasureSoak(const Options& o, Failures& failures) {
  // >> 20 gives whole MiB.
  std::printf("\n== soak: %" PRIu64 " MiB at full speed through scrivlet ==\n", o.soak_bytes >> 20);
  const SoakFigures soak = ScrivletSoak(o, failures);
  std::printf("  %" PRIu64 " bytes in %.1f s: %.1f MB/s, user %.2f s, sys %.2f s\n", soak.bytes,
              soak.wall_s, soak.MBps(), soak.user_s, soak.sys_s);
  std::printf("  resident memory (VmRSS, KiB) after each MiB count:");
  for (const auto& [bytes, rss] : soak.samples) {
    std::printf(" %" PRIu64 ":%lld", bytes >> 20, rss);
  }
  std::printf("\n  after the first %" PRIu64
              " MiB %lld KiB, at the end %lld KiB (%+lld KiB), "
              "peak %lld KiB\n",
              soak.settled_at >> 20, soak.rss_settled_kib, soak.rss_end_kib, soak.growth_kib(),
              soak.rss_peak_kib);
  return soak;
}

}  // namespace scrivlet::pty_bench
