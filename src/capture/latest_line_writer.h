#pragma once
// Replaces the latest-line file on a thread of its own, so that a slow disk
// never holds up reading the port. At most one line waits: a newer line
// takes the place of one not yet written, so a burst costs one replacement.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace scrivlet {

// What one replacement needs, copied: the writer never reads the capture
// state, which belongs to the main thread.
struct LatestLine {
  std::string directory;  // made current first, so a relative name lands under it
  std::string name;
  std::string text;
};

class LatestLineWriter {
 public:
  // Runs on the writer's thread, one line at a time, in the order handed.
  // A failure is its own to drop; the next line is tried all the same.
  using Replace = std::function<void(const LatestLine&)>;

  explicit LatestLineWriter(Replace replace);
  // Writes the newest line handed, then ends the thread.
  ~LatestLineWriter();
  LatestLineWriter(const LatestLineWriter&) = delete;
  LatestLineWriter& operator=(const LatestLineWriter&) = delete;

  // Returns at once. The thread starts with the first line; should it fail
  // to start, lines are written right here instead.
  void Hand(std::string_view directory, std::string_view name, std::string_view text);

  // Returns once the newest line handed so far is in the file or its
  // replacement failed.
  void Flush();

 private:
  void Run();
  void ReplaceNow(const LatestLine& line) noexcept;

  Replace replace_;
  std::mutex mutex_;
  std::condition_variable line_waiting_;  // the writer sleeps here, without a timeout
  std::condition_variable line_done_;     // Flush sleeps here
  LatestLine pending_;
  bool has_pending_ = false;
  bool stopping_ = false;
  int flushes_waiting_ = 0;
  bool inline_ = false;         // no thread could be started
  std::uint64_t handed_ = 0;    // lines handed so far
  std::uint64_t finished_ = 0;  // handed_ as it stood when the last replacement began
  std::thread thread_;
};

}  // namespace scrivlet
