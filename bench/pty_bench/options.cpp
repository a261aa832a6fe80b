/*
 * Turns the bench's command line into Options. Defaults come from the struct, from the program and
 * module paths compiled in when the build defines them, and from TMPDIR. Each flag then overrides
 * its field in the order given: counts are checked by ParseCount, and --only replaces the whole
 * set of parts. Parsing ends by requiring an executable program path. Any bad input throws
 * BenchError, which main turns into exit code 2.
 */
#include "pty_bench/options.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "pty_bench/common.h"

namespace scrivlet::pty_bench {
namespace {

#ifdef SCRIVLET_PROGRAM
// Empty when the build defines no path; ParseOptions then demands --program.
constexpr const char* kBuiltProgram = SCRIVLET_PROGRAM;
#else
constexpr const char* kBuiltProgram = "";
#endif
#ifdef SCRIVLET_PUBLISHER_MODULE
constexpr const char* kBuiltModule = SCRIVLET_PUBLISHER_MODULE;
#else
constexpr const char* kBuiltModule = "";
#endif

// Each %s pair prints ": PATH" only when a path was built in, so with none the parenthesis holds
// just "this bench"; %%p prints as a literal %p.
void PrintUsage() {
  std::printf(
      "Usage: scrivlet_pty_bench [options]\n"
      "\n"
      "Runs the scrivlet program and cat on pseudo-terminals and prints throughput,\n"
      "line latency and idle cost, with cat as the floor.\n"
      "\n"
      "  --program PATH      the scrivlet executable (default: the one built beside\n"
      "                      this bench%s%s)\n"
      "  --module PATH       the MQTT publisher module (default: the one built beside\n"
      "                      this bench%s%s)\n"
      "  --stream-mib N      size of the throughput stream in MiB (default 64)\n"
      "  --stream-bytes N    size of the throughput stream in bytes\n"
      "  --runs N            throughput runs per reader; the median is reported (3)\n"
      "  --lines N           lines timed in the latency part (2000)\n"
      "  --interval-us N     time between those lines in microseconds (2000)\n"
      "  --idle-seconds N    length of the idle window (10)\n"
      "  --only LIST         comma-separated parts to run:\n"
      "                      throughput,latency,idle,publish,soak (default: all but\n"
      "                      soak, which takes minutes). publish: throughput with\n"
      "                      publishing to a mosquitto of its own on and off in\n"
      "                      turn, and from a line's CR to the subscriber's message\n"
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
      kBuiltProgram[0] != '\0' ? ": " : "", kBuiltProgram, kBuiltModule[0] != '\0' ? ": " : "",
      kBuiltModule);
}

// Accepts base 10 only and rejects empty text, trailing characters such as "64M", values below
// minimum, and overflow, which strtol reports through errno; errno is cleared first because strtol
// leaves it alone on success. E.g. "--runs 0" fails against a minimum of 1.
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

}  // namespace

Options ParseOptions(int argc, char** argv) {
  Options o;
  o.program = kBuiltProgram;
  o.publisher_module = kBuiltModule;
  // An unset or empty TMPDIR falls back to /tmp.
  if (const char* t = std::getenv("TMPDIR"); t != nullptr && t[0] != '\0') o.tmpdir = t;
  if (o.tmpdir.empty()) o.tmpdir = "/tmp";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Takes the next argument by advancing i, so the loop does not see it again as a flag; a flag
    // that is the last argument throws.
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) throw BenchError(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--help" || arg == "-h") {
      PrintUsage();
      // --help ends the process at once, before the program path is checked.
      std::exit(0);
    } else if (arg == "--program") {
      o.program = value();
    } else if (arg == "--module") {
      o.publisher_module = value();
    } else if (arg == "--stream-mib") {
      // Shifts MiB into bytes: --stream-mib 64 gives 64 << 20 = 67108864.
      o.stream_bytes = static_cast<std::uint64_t>(ParseCount(arg, value(), 1)) << 20;
    } else if (arg == "--stream-bytes") {
      o.stream_bytes = static_cast<std::uint64_t>(ParseCount(arg, value(), 512));
    } else if (arg == "--runs") {
      o.runs = static_cast<int>(ParseCount(arg, value(), 1));
    } else if (arg == "--lines") {
      o.lines = static_cast<int>(ParseCount(arg, value(), 1));
    } else if (arg == "--interval-us") {
      // An interval of 0 is allowed and makes PacedLines send each line as soon as the previous
      // one has arrived or timed out.
      o.interval_us = static_cast<int>(ParseCount(arg, value(), 0));
    } else if (arg == "--idle-seconds") {
      o.idle_seconds = static_cast<int>(ParseCount(arg, value(), 1));
    } else if (arg == "--soak-mib") {
      o.soak_bytes = static_cast<std::uint64_t>(ParseCount(arg, value(), 1)) << 20;
    } else if (arg == "--only") {
      // --only first turns every part off, so only the listed ones run; given twice, the last list
      // wins. An empty value leaves every part off, and an empty piece such as the one in
      // "idle,,latency" is rejected.
      o.throughput = o.latency = o.idle = o.publish = o.soak = false;
      std::stringstream parts(value());
      std::string part;
      while (std::getline(parts, part, ',')) {
        if (part == "throughput") {
          o.throughput = true;
        } else if (part == "latency") {
          o.latency = true;
        } else if (part == "idle") {
          o.idle = true;
        } else if (part == "publish") {
          o.publish = true;
        } else if (part == "soak") {
          o.soak = true;
        } else {
          throw BenchError("--only knows throughput, latency, idle, publish and soak, not \"" +
                           part + "\"");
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
  // Checked after the whole loop, so a --program anywhere on the line counts.
  if (o.program.empty()) {
    throw BenchError(
        "no scrivlet program: this bench was built without the scrivlet target; "
        "pass --program PATH");
  }
  // access does not search PATH, so a bare name is looked up relative to the current directory.
  if (::access(o.program.c_str(), X_OK) != 0) {
    throw BenchError("scrivlet program missing or not executable: " + o.program +
                     " (build it: cmake --build build/linux --target scrivlet)");
  }
  return o;
}

}  // namespace scrivlet::pty_bench
