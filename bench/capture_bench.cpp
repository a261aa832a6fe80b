// Cost of one arrival, and throughput of the capture log, with the file
// layer replaced by one that does nothing: what is measured is our own work.
// The last benchmark adds the real file, where the number of write calls per
// arrival shows.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "capture/capture_log.h"
#include "capture/latest_line_file.h"
#include "capture/receiver.h"
#include "capture/recent_capture.h"
#include "support/temp_dir.h"

namespace scrivlet {
namespace {

class NullFile final : public AppendFile {
 public:
  WriteResult Write(std::span<const std::string_view> parts) override {
    std::size_t written = 0;
    for (const std::string_view part : parts) {
      benchmark::DoNotOptimize(part.data());
      written += part.size();
    }
    ++writes;
    return {written, {}};
  }
  Status Close() override { return {}; }
  std::int64_t writes = 0;
};

class NullFileSystem final : public FileSystem {
 public:
  OpenedLog OpenLog(const std::string&) override {
    auto file = std::make_unique<NullFile>();
    log = file.get();
    return Noted<std::unique_ptr<AppendFile>>{std::move(file), {}};
  }
  NullFile* log = nullptr;
  Result<std::vector<FolderEntry>> ListFolder(const std::string&) override {
    return std::vector<FolderEntry>();
  }
  Status RemoveFile(const std::string&) override { return {}; }
  Status ReplaceContent(const std::string&, std::string_view bytes) override {
    benchmark::DoNotOptimize(bytes.data());
    return {};
  }
};

// A scratch directory of the bench's own in the system's temporary directory.
struct ScratchDir : test_support::TempDir {
  ScratchDir() : TempDir(std::filesystem::temp_directory_path(), "scrivlet-bench-") {}
};

class StillClock final : public Clock {
 public:
  DateTime LocalNow() override { return {2024, 3, 5, 14, 7, 9, 123}; }
  std::int64_t MonotonicMilliseconds() override { return 0; }
};

// The engine as the program sets it up, over the null file layer, without a
// capture log.
struct Engine {
  NullFileSystem files;
  StillClock clock;
  Receiver path{files, clock, {}};
  Engine() {
    CaptureSetup setup;
    setup.LogData = false;
    setup.OutputFile = "/out.txt";
    path.Start(setup, {});
  }
};

// A short chunk with no line end, arriving while `waiting` characters of an
// unfinished line sit in the receive buffer. Each iteration is a batch of
// arrivals from the same starting state, so resetting the buffer (untimed)
// costs little; the counter gives the time of one arrival.
void BM_ArrivalShortChunk(benchmark::State& bench) {
  constexpr int kBatch = 256;
  Engine engine;
  Receiver& path = engine.path;
  const std::string waiting(static_cast<std::size_t>(bench.range(0)), 'w');
  const std::string chunk = "0123456789AB";
  for (auto _ : bench) {
    bench.PauseTiming();
    path.MarkGap();  // empties the receive buffer
    path.Arrive(waiting);
    bench.ResumeTiming();
    for (int i = 0; i < kBatch; ++i) path.Arrive(chunk);
  }
  bench.counters["per_arrival"] = benchmark::Counter(
      kBatch, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  bench.SetLabel(waiting.empty() ? "empty buffer" : "32000 waiting");
}
BENCHMARK(BM_ArrivalShortChunk)->Arg(0)->Arg(32000);

// Steady state at the bound: every arrival drops as much as it adds.
void BM_ArrivalShortChunkAtLimit(benchmark::State& bench) {
  Engine engine;
  Receiver& path = engine.path;
  path.Arrive(std::string(ReceiveBuffer::kLimit, 'w'));
  const std::string chunk = "0123456789AB";
  for (auto _ : bench) path.Arrive(chunk);
}
BENCHMARK(BM_ArrivalShortChunkAtLimit);

// Each arrival completes a line: cleaning and the (null) file rewrite.
void BM_ArrivalCompletingLine(benchmark::State& bench) {
  Engine engine;
  Receiver& path = engine.path;
  const std::string chunk = "ST,+0012.5kg\r\n";
  for (auto _ : bench) path.Arrive(chunk);
}
BENCHMARK(BM_ArrivalCompletingLine);

// The same with the status window open: every line also goes to its model,
// which keeps it and reads the number in it (Arg 1: through a ValuePattern).
void BM_ArrivalCompletingLineWatched(benchmark::State& bench) {
  Engine engine;
  Receiver& path = engine.path;
  Result<ReadingRule> rule = ReadingRule::FromPattern(bench.range(0) ? "GS,(\\S+)" : "");
  RecentCapture recent(engine.clock, std::move(*rule));
  path.SetLineListener({nullptr, [&](std::string_view line) { recent.Arrive(line); }});
  const std::string chunk = "ST,GS,+00012.34kg\r\n";
  for (auto _ : bench) path.Arrive(chunk);
  benchmark::DoNotOptimize(recent.newest());
  bench.SetLabel(bench.range(0) ? "window open, ValuePattern" : "window open");
}
BENCHMARK(BM_ArrivalCompletingLineWatched)->Arg(0)->Arg(1);

// A long stream through the capture log, headers on, in arrivals of the
// given size: the engine's own cost and its write calls per arrival.
void BM_CaptureLogStream(benchmark::State& bench) {
  NullFileSystem files;
  StillClock clock;
  CaptureLog log(clock);
  log.Open(files, "/cap.log", 1000, {});
  const auto size = static_cast<std::size_t>(bench.range(0));
  std::string chunk(size, '\0');
  for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(i * 7);
  std::int64_t received = 0;
  for (auto _ : bench) {
    log.Write(chunk, received);
    received += static_cast<std::int64_t>(size);
  }
  bench.SetBytesProcessed(static_cast<std::int64_t>(bench.iterations() * size));
  bench.counters["writes_per_arrival"] = benchmark::Counter(
      static_cast<double>(files.log->writes) / static_cast<double>(bench.iterations()));
}
BENCHMARK(BM_CaptureLogStream)->Arg(12)->Arg(1024)->Arg(4096);

// The same on a real file in the temporary directory, emptied now and then
// (untimed) so that the run does not fill the disk.
void BM_CaptureLogToFile(benchmark::State& bench) {
  const ScratchDir dir;
  const std::string path = dir.path() + "cap.log";
  StillClock clock;
  CaptureLog log(clock);
  log.Open(SystemFileSystem(), path, 0, {});
  if (!log.IsOpen()) {
    bench.SkipWithError("cannot open a log in the temporary directory");
    return;
  }
  const auto size = static_cast<std::size_t>(bench.range(0));
  std::string chunk(size, '\0');
  for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(i * 7);
  std::int64_t received = 0;
  std::int64_t since_emptied = 0;
  for (auto _ : bench) {
    log.Write(chunk, received);
    received += static_cast<std::int64_t>(size);
    if (++since_emptied * static_cast<std::int64_t>(size) >= (64 << 20)) {
      bench.PauseTiming();
      std::filesystem::resize_file(path, 0);
      since_emptied = 0;
      bench.ResumeTiming();
    }
  }
  (void)log.Close();
  bench.SetBytesProcessed(static_cast<std::int64_t>(bench.iterations() * size));
}
BENCHMARK(BM_CaptureLogToFile)->Arg(12)->Arg(1024)->Arg(4096);

// One replacement of the latest-line file on the real file system, in the
// scratch directory: the work the latest-line writer does per line.
void BM_ReplaceLatestLineFile(benchmark::State& bench) {
  const ScratchDir dir;
  const std::string name = dir.path() + "latest.txt";
  FileSystem& files = SystemFileSystem();
  for (auto _ : bench) {
    if (!files.ReplaceContent(name, "ST,GS,+0012.50kg")) bench.SkipWithError("replacement failed");
  }
}
BENCHMARK(BM_ReplaceLatestLineFile);

// From handing a line to the writer until it is in the file (Flush), on the
// real file system: the writer's own share of the line latency.
void BM_HandAndFlushLatestLine(benchmark::State& bench) {
  const ScratchDir dir;
  LatestLineFile file(SystemFileSystem(), dir.path() + "latest.txt", nullptr);
  for (auto _ : bench) {
    file.Hand("ST,GS,+0012.50kg");
    if (!file.Flush(LatestLineFile::kEndingWait)) bench.SkipWithError("replacement failed");
  }
}
BENCHMARK(BM_HandAndFlushLatestLine);

}  // namespace
}  // namespace scrivlet

BENCHMARK_MAIN();
