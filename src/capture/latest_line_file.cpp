#include "capture/latest_line_file.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace scrivlet {
namespace {

// At most one replacement starts per floor: each creates a file, syncs it to
// the disk and renames it, which costs far more than capturing the line
// (and other programs' syncs wait behind it), spent on lines nobody can read
// in time. A line coming sooner waits for the floor's end, folded into any
// newer one; a line coming later is written at once. So the file lags the
// newest line by at most the floor plus one replacement.
constexpr auto kReplaceFloor = std::chrono::milliseconds(10);

// After a failed replacement (see RetryPause): a few retries a millisecond
// apart, then doubling pauses up to the longest.
constexpr int kQuickRetries = 4;
constexpr auto kLastRetry = std::chrono::milliseconds(1000);

}  // namespace

// Everything the thread touches. Held by the thread too, so that a thread
// left behind at an ending (stuck in a hung file system) never reads freed
// memory.
struct LatestLineFile::Shared {
  Shared(FileSystem& f, std::string p, Reporter r)
      : files(f), path(std::move(p)), report(std::move(r)) {}

  FileSystem& files;
  const std::string path;
  const Reporter report;

  std::mutex mutex;
  std::condition_variable wake;     // the writer sleeps here
  std::condition_variable settled;  // Flush sleeps here
  std::string pending;              // the newest line not yet in the file
  bool has_pending = false;
  bool stopping = false;
  int flushes_waiting = 0;
  std::uint64_t handed = 0;    // lines handed so far
  std::uint64_t landed = 0;    // handed as it stood when the last successful replacement began
  std::uint64_t attempts = 0;  // replacements finished, landed or not
  bool failing = false;        // the last replacement failed
  bool inline_writes = false;  // asked for, or no thread could be started
  bool thread_started = false;
  bool thread_ended = false;
  // The writer sleeps until a line comes (idle, or in a retry pause): only
  // then does a handed line wake it. Otherwise it finds the line by itself,
  // which saves a wake-up per line at a steady pace.
  bool writer_listening = false;
  std::mutex reason_mutex;  // the reason is written outside the main lock
  std::string last_reason;  // why the last failed replacement failed

  // One replacement, outside the lock. The reason of a failure is kept for
  // the report.
  bool Replace(const std::string& text) {
    Status replaced = Error{"failed", 0};
    try {
      replaced = files.ReplaceContent(path, text);
    } catch (const std::exception& failure) {
      replaced = Error{failure.what(), 0};
    }
    if (!replaced) {
      std::lock_guard lock(reason_mutex);
      last_reason = replaced.error().text;
    }
    return replaced.ok();
  }

  std::string Reason() {
    std::lock_guard lock(reason_mutex);
    return last_reason;
  }

  void Say(const std::string& text) {
    if (!report) return;
    try {
      report(text);
    } catch (...) {
      // Telling the user must never stop the file from being written.
    }
  }

  // Without a writer thread: one try of the newest line, on the caller's
  // thread. Called and returns with the lock held.
  void TryPendingHere(std::unique_lock<std::mutex>& lock) {
    const std::uint64_t number = handed;
    const std::string line = pending;
    lock.unlock();
    const bool replaced = Replace(line);
    lock.lock();
    if (replaced && handed == number) has_pending = false;
    Settle(replaced, number, lock);
  }

  // Called with the lock held, after an attempt: wakes whoever flushes, and
  // tells the user of the first failure and of the recovery, once each.
  void Settle(bool replaced, std::uint64_t number, std::unique_lock<std::mutex>& lock) {
    ++attempts;
    const bool was_failing = failing;
    if (replaced) {
      landed = std::max(landed, number);
      failing = false;
    } else {
      failing = true;
    }
    // Said before anyone waiting hears of the attempt: whoever flushes then
    // knows the report is out.
    if (was_failing != failing) {
      lock.unlock();
      Say(failing ? "Cannot replace the latest-line file " + path + " (" + Reason() +
                        "); the newest line is tried again until it is written"
                  : "The latest-line file " + path + " is written again");
      lock.lock();
    }
    settled.notify_all();
  }
};

LatestLineFile::LatestLineFile(FileSystem& files, std::string path, Reporter report, Writer writer)
    : path_(path), shared_(std::make_shared<Shared>(files, std::move(path), std::move(report))) {
  shared_->inline_writes = writer == Writer::kCallersThread;
}

LatestLineFile::~LatestLineFile() {
  const auto deadline = std::chrono::steady_clock::now() + kEndingWait;
  FlushForEnding();
  Shared& s = *shared_;
  std::unique_lock lock(s.mutex);
  s.stopping = true;
  s.wake.notify_all();
  // The thread touches the file system and the reporter only until it sees
  // the stop; one stuck in a hung file system is left to the process's end.
  if (s.thread_started) {
    s.settled.wait_until(
        lock, std::max(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(100)),
        [&] { return s.thread_ended; });
  }
}

void LatestLineFile::Hand(std::string_view text) {
  if (path_.empty()) return;
  Shared& s = *shared_;
  std::unique_lock lock(s.mutex);
  if (!s.thread_started && !s.inline_writes) {
    try {
      std::thread(Run, shared_).detach();
      s.thread_started = true;
    } catch (const std::system_error&) {
      // Capture must go on: slower, but every line still gets its chance.
      s.inline_writes = true;
    }
  }
  // Assigning into the string already there reuses its memory, so a steady
  // stream of lines allocates nothing.
  s.pending.assign(text);
  s.has_pending = true;
  ++s.handed;
  if (s.inline_writes) {
    s.TryPendingHere(lock);
    return;
  }
  const bool wake = s.writer_listening;
  lock.unlock();
  if (wake) s.wake.notify_one();
}

bool LatestLineFile::Flush(std::chrono::milliseconds timeout) {
  Shared& s = *shared_;
  std::unique_lock lock(s.mutex);
  const std::uint64_t newest = s.handed;
  if (s.landed >= newest) return true;
  if (s.inline_writes) {
    // No thread: try the line that failed once more, here.
    s.TryPendingHere(lock);
    return s.landed >= newest;
  }
  const std::uint64_t attempts_before = s.attempts;
  ++s.flushes_waiting;
  s.wake.notify_all();  // no pacing and no retry pause while someone waits
  s.settled.wait_for(lock, timeout, [&] {
    // A failure only counts once the writer tried after this call began.
    return s.landed >= newest || (s.failing && s.attempts > attempts_before + 1);
  });
  --s.flushes_waiting;
  return s.landed >= newest;
}

void LatestLineFile::FlushForEnding() {
  if (path_.empty() || Flush(kEndingWait) || ending_said_) return;
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->handed == 0) return;
  }
  ending_said_ = true;
  shared_->Say("The newest line could not be written to the latest-line file " + path_ + " (" +
               shared_->Reason() + ")");
}

std::chrono::milliseconds LatestLineFile::RetryPause(int retry) {
  if (retry <= kQuickRetries) return std::chrono::milliseconds(1);
  const int doublings = std::min(retry - kQuickRetries, 10);
  return std::min(std::chrono::milliseconds(1 << doublings), kLastRetry);
}

void LatestLineFile::Run(std::shared_ptr<Shared> shared) {
  Shared& s = *shared;
  std::string line;
  int retries = 0;  // since the last replacement that landed
  std::unique_lock lock(s.mutex);
  struct Ended {
    Shared& s;
    ~Ended() {
      s.thread_ended = true;
      s.settled.notify_all();
    }
  } ended{s};
  // When the floor after the last successful replacement ends.
  auto floor_end = std::chrono::steady_clock::time_point::min();
  // Out of earshot until the floor's end: the lines handed meanwhile fold
  // into the newest without a wake-up each.
  auto keep_floor = [&] {
    if (std::chrono::steady_clock::now() < floor_end) {
      s.wake.wait_until(lock, floor_end, [&] { return s.stopping || s.flushes_waiting > 0; });
    }
  };
  for (;;) {
    if (!s.has_pending) {
      // Nothing to write, so no timer either: after the last line the
      // writer sleeps until the next.
      s.writer_listening = true;
      s.wake.wait(lock, [&] { return s.has_pending || s.stopping; });
      s.writer_listening = false;
      if (!s.failing) keep_floor();
    }
    if (s.stopping && (!s.has_pending || s.flushes_waiting == 0)) return;
    // Swapping hands the writer the line and gives Hand back the buffer of
    // the line before it.
    std::swap(line, s.pending);
    s.has_pending = false;
    const std::uint64_t number = s.handed;
    const auto started = std::chrono::steady_clock::now();
    lock.unlock();
    const bool replaced = s.Replace(line);
    lock.lock();
    if (!replaced && !s.has_pending) {
      // Still the newest: it waits for the next try, a newer line replaces it.
      std::swap(line, s.pending);
      s.has_pending = true;
    }
    s.Settle(replaced, number, lock);
    if (replaced) {
      retries = 0;
      floor_end = started + kReplaceFloor;
      // A line came while this one was written: it waits out the floor.
      if (s.has_pending) keep_floor();
      continue;
    }
    if (s.stopping) return;
    const std::uint64_t handed_at_failure = s.handed;
    s.writer_listening = true;
    s.wake.wait_for(lock, RetryPause(++retries), [&] {
      return s.stopping || s.flushes_waiting > 0 || s.handed != handed_at_failure;
    });
    s.writer_listening = false;
  }
}

}  // namespace scrivlet
