#include "capture/latest_line_writer.h"

#include <chrono>
#include <system_error>
#include <utility>

namespace scrivlet {
namespace {

// While lines come faster than the file can be replaced, at most one
// replacement starts per pace: each costs a handful of system calls and a
// rename that may wait for the disk, spent on lines nobody can read in time.
// The file then lags the newest line by no more than this; lines slower
// than one replacement are written at once, each of them.
constexpr auto kBurstPace = std::chrono::milliseconds(2);

}  // namespace

LatestLineWriter::LatestLineWriter(Replace replace) : replace_(std::move(replace)) {}

LatestLineWriter::~LatestLineWriter() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  line_waiting_.notify_one();
  // The thread writes what is still waiting before it looks at stopping_.
  if (thread_.joinable()) thread_.join();
}

void LatestLineWriter::Hand(std::string_view directory, std::string_view name,
                            std::string_view text) {
  std::unique_lock lock(mutex_);
  if (!thread_.joinable() && !inline_) {
    try {
      thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
      // Capture must go on: slower, but every line still gets its chance.
      inline_ = true;
    }
  }
  // Assigning into the strings already there reuses their memory, so a
  // steady stream of lines allocates nothing.
  pending_.directory.assign(directory);
  pending_.name.assign(name);
  pending_.text.assign(text);
  ++handed_;
  if (inline_) {
    ReplaceNow(pending_);
    finished_ = handed_;
    return;
  }
  has_pending_ = true;
  lock.unlock();
  line_waiting_.notify_one();
}

void LatestLineWriter::Flush() {
  std::unique_lock lock(mutex_);
  const std::uint64_t newest = handed_;
  ++flushes_waiting_;
  line_waiting_.notify_one();  // no pacing while someone waits
  line_done_.wait(lock, [&] { return finished_ >= newest; });
  --flushes_waiting_;
}

void LatestLineWriter::Run() {
  LatestLine line;
  std::unique_lock lock(mutex_);
  for (;;) {
    line_waiting_.wait(lock, [this] { return has_pending_ || stopping_; });
    if (!has_pending_) return;
    // Swapping hands the writer the line and gives Hand back the buffers of
    // the line before it.
    std::swap(line, pending_);
    has_pending_ = false;
    const std::uint64_t number = handed_;
    const auto started = std::chrono::steady_clock::now();
    lock.unlock();
    ReplaceNow(line);
    lock.lock();
    finished_ = number;
    line_done_.notify_all();
    // A line came while this one was written: a burst. Let it settle.
    if (has_pending_) {
      line_waiting_.wait_until(lock, started + kBurstPace,
                               [this] { return stopping_ || flushes_waiting_ > 0; });
    }
  }
}

void LatestLineWriter::ReplaceNow(const LatestLine& line) noexcept {
  try {
    replace_(line);
  } catch (...) {
    // A failed replacement loses that line and nothing else.
  }
}

}  // namespace scrivlet
