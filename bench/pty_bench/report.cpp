/*
 * Prints the machine before the parts, and at the end a table with one block for each part that
 * ran. Each block sets the program's figures beside cat, beside publishing off, or beside a fixed
 * target, and marks each target met or MISSED. Throughput figures are medians over runs, and
 * ratios are ratios of those medians. The verdicts are printed only: the exit code depends solely
 * on whether Failures holds anything.
 */
#include "pty_bench/report.h"

#include <sys/utsname.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace scrivlet::pty_bench {
namespace {

// Takes a copy to sort, and gives 0 for no values. An even count averages the middle two:
// {4,1,3,2} sorts to 1,2,3,4 and gives (2+3)/2 = 2.5.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n == 0 ? 0 : (n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2);
}

const char* Verdict(bool met) { return met ? "met" : "MISSED"; }

// Fixed-width columns: the label left in 22 characters, the two figures right in 12 each, the
// ratio in 8, and the target left in 26.
void PrintRow(const char* what, const std::string& scrivlet, const std::string& cat,
              const std::string& ratio, const std::string& target, const std::string& verdict) {
  std::printf("  %-22s %12s %12s %8s  %-26s %s\n", what, scrivlet.c_str(), cat.c_str(),
              ratio.c_str(), target.c_str(), verdict.c_str());
}

// For example, Fixed(12.34, 1) gives "12.3".
std::string Fixed(double v, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, v);
  return text;
}

}  // namespace

void PrintMachine(const Options& o) {
  // Zeroed first, so fields print empty if uname fails; the load array likewise stays at zeros if
  // getloadavg fails.
  utsname u{};
  ::uname(&u);
  double load[3] = {0, 0, 0};
  ::getloadavg(load, 3);
  std::printf("machine: %s %s, %u cores, load average %.2f %.2f %.2f\n", u.sysname, u.release,
              std::thread::hardware_concurrency(), load[0], load[1], load[2]);
  std::printf("program: %s\n", o.program.c_str());
  std::printf("scratch: %s\n", o.tmpdir.c_str());
}

int PrintSummary(const Options& o, const Results& r, const Failures& failures) {
  std::printf("\n== summary (medians; MB = 10^6 bytes) ==\n");
  PrintRow("figure", "scrivlet", "cat", "ratio", "target", "");
  if (r.throughput) {
    std::vector<double> s_rate, c_rate, s_cpu, c_cpu;
    for (const auto& run : r.throughput->scrivlet) {
      s_rate.push_back(run.MBps());
      s_cpu.push_back(run.CpuPerMB());
    }
    for (const auto& run : r.throughput->cat) {
      c_rate.push_back(run.MBps());
      c_cpu.push_back(run.CpuPerMB());
    }
    const double rate_ratio = Median(s_rate) / Median(c_rate);
    const double cpu_ratio = Median(s_cpu) / Median(c_cpu);
    // Peak memory is the largest VmHWM over the program's runs, not a median.
    long long rss_peak_kib = 0;
    for (const auto& run : r.throughput->scrivlet)
      rss_peak_kib = std::max(rss_peak_kib, run.rss_peak_kib);
    PrintRow("throughput MB/s", Fixed(Median(s_rate), 1), Fixed(Median(c_rate), 1),
             Fixed(rate_ratio, 2), ">= 1.0 x cat", Verdict(rate_ratio >= 1.0));
    // Medians are in seconds per MB, so ×1e3 prints milliseconds.
    PrintRow("CPU ms per MB", Fixed(Median(s_cpu) * 1e3, 3), Fixed(Median(c_cpu) * 1e3, 3),
             Fixed(cpu_ratio, 2), "<= 1.5 x cat", Verdict(cpu_ratio <= 1.5));
    PrintRow("peak resident KiB", std::to_string(rss_peak_kib), "-", "", "<= 4096 (headless)",
             Verdict(rss_peak_kib <= 4096));
  }
  if (r.latency) {
    const auto& s = r.latency->scrivlet.micros;
    const auto& c = r.latency->cat.micros;
    // Latency figures are percentiles of the sample sets the latency part gathered.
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
  if (r.idle) {
    // CPU ticks the program used during the idle window, user plus system; the target is none at
    // all.
    const long long ticks =
        (r.idle->after.utime + r.idle->after.stime) - (r.idle->before.utime + r.idle->before.stime);
    // Voluntary plus involuntary switches, labelled as the main thread's; `all` counts switches of
    // every thread.
    const long long wakeups = (r.idle->after.voluntary + r.idle->after.involuntary) -
                              (r.idle->before.voluntary + r.idle->before.involuntary);
    const long long all = r.idle->after.all_switches - r.idle->before.all_switches;
    const std::string window = std::to_string(o.idle_seconds) + " s";
    PrintRow(("idle CPU ticks/" + window).c_str(), std::to_string(ticks), "-", "", "0",
             Verdict(ticks == 0));
    PrintRow(("idle CPU s/" + window).c_str(),
             Fixed(static_cast<double>(ticks) / static_cast<double>(r.idle->ticks_per_second), 2),
             "-", "", "0", "");
    PrintRow(("idle wake-ups/" + window).c_str(), std::to_string(wakeups), "-", "",
             "0 (main thread)", Verdict(wakeups == 0));
    PrintRow("idle switches, all thr.", std::to_string(all), "-", "", "0", Verdict(all == 0));
  }
  // A skipped publish part prints nothing here; its reason was printed where it ran.
  if (r.publish && r.publish->skipped.empty()) {
    const auto& p = *r.publish;
    auto rates = [](const std::vector<ThroughputRun>& runs) {
      std::vector<double> v;
      for (const auto& run : runs) v.push_back(run.MBps());
      return Median(v);
    };
    auto cpus = [](const std::vector<ThroughputRun>& runs) {
      std::vector<double> v;
      for (const auto& run : runs) v.push_back(run.CpuPerMB());
      return Median(v);
    };
    const double off_rate = rates(p.off);
    const double off_cpu = cpus(p.off);
    PrintRow("publishing", "on", "off", "ratio", "target", "");
    // Each publishing mode is compared with the medians of the runs with publishing off; `latest`
    // picks its labels.
    for (const auto* on : {&p.latest, &p.lines}) {
      const bool latest = on == &p.latest;
      const double rate_ratio = rates(*on) / off_rate;
      PrintRow(latest ? "MB/s, newest reading" : "MB/s, every line too", Fixed(rates(*on), 1),
               Fixed(off_rate, 1), Fixed(rate_ratio, 2), ">= 0.95 x off",
               Verdict(rate_ratio >= 0.95));
      PrintRow(latest ? "CPU ms/MB, newest" : "CPU ms/MB, every line", Fixed(cpus(*on) * 1e3, 3),
               Fixed(off_cpu * 1e3, 3), Fixed(cpus(*on) / off_cpu, 2), "", "");
    }
    const auto& v = p.to_subscriber.micros;
    PrintRow("CR to subscriber med us", Fixed(Percentile(v, 0.5), 1), "-", "", "", "");
    PrintRow("CR to subscriber p99 us", Fixed(Percentile(v, 0.99), 1), "-", "", "", "");
  }
  if (r.soak) {
    PrintRow("soak MB/s", Fixed(r.soak->MBps(), 1), "-", "", "", "");
    PrintRow("soak RSS growth KiB", std::to_string(r.soak->growth_kib()), "-", "", "within 1024",
             Verdict(std::llabs(r.soak->growth_kib()) <= kSoakRssSlackKiB));
  }
  // Any failure gives exit code 1; the closing message appears only when there are none.
  if (!failures.list.empty()) {
    std::printf("\n*** FAIL: %zu problem(s) ***\n", failures.list.size());
    for (const auto& f : failures.list) std::printf("  - %s\n", f.c_str());
    return 1;
  }
  std::printf("\nAll bytes arrived intact at both readers.\n");
  return 0;
}

}  // namespace scrivlet::pty_bench
