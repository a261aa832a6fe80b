#include "capture/latest_line_writer.h"

#include <system_error>
#include <utility>

namespace scrivlet {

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
  line_done_.wait(lock, [&] { return finished_ >= newest; });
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
    lock.unlock();
    ReplaceNow(line);
    lock.lock();
    finished_ = number;
    line_done_.notify_all();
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
