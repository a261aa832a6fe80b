#pragma once
// What the program does with each chunk the serial port yields, and the two
// files it feeds: the capture log and the latest-line file. It owns both, the
// receive buffer between them and the count of bytes received in this run.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/capture_setup.h"
#include "capture/capture_log.h"
#include "capture/clock.h"
#include "capture/date_separators.h"
#include "capture/file_system.h"
#include "capture/latest_line_file.h"
#include "capture/log_events.h"
#include "capture/receive_buffer.h"

namespace scrivlet {

// How the engine runs, beyond what the settings say: for a caller that must
// stay on one thread, or wants the log's hold bound small (the fuzzer).
struct ReceiveOptions {
  // The latest-line file replaced on the thread that hands the lines, not on
  // one of its own.
  bool latest_line_on_callers_thread = false;
  // What the log holds at most while its file refuses output.
  std::size_t log_unwritten_limit = LogBlocks::kUnwrittenLimit;
};

class Receiver {
 public:
  // `report` hears everything either file has to tell the user.
  Receiver(FileSystem& files, Clock& clock, LogReporter report);

  // Opens the capture log when asked and names the latest-line file. Paths
  // are absolute: they were resolved once, against the settings file's
  // folder; an empty one means no such file.
  void Start(const CaptureSetup& setup, DateTimeSeparators separators,
             const ReceiveOptions& options = {});

  // Someone besides the latest-line file who wants the lines (a publisher):
  // `newest` hears the newest cleaned line of each arrival that completed
  // one, `each`, when set, every cleaned line in order. Called on the main
  // thread from inside Arrive; must not block.
  struct LineListener {
    std::function<void(std::string_view)> newest;
    std::function<void(std::string_view)> each;
  };
  void SetLineListener(LineListener listener) { listener_ = std::move(listener); }

  // Adds the chunk to the receive buffer and the capture log, hands the
  // newest complete line to the latest-line file when the chunk completed
  // one or more, and counts the chunk. An empty chunk changes nothing.
  void Arrive(std::string_view chunk);

  // The port was lost: the log marks the gap with a header at the next
  // arrival, and a line begun before the gap is dropped.
  void MarkGap();

  // The capture log was moved away (log rotation): it is written out and
  // opened again at its path, and capture goes on.
  void ReopenLog() {
    if (!closed_) log_.Reopen();
  }

  // Everything received so far reaches the disk, and capture goes on: the log
  // written out and synced, the newest line in its file.
  void Flush();

  // The end: the newest line in its file (bounded wait), the log written out,
  // synced and closed. Nothing is written after this.
  void Close();

  std::int64_t bytes_received() const { return bytes_received_; }
  // False when the log was asked for and is not whole: it could not be
  // opened, arrivals had to be dropped, or its end did not reach the file.
  bool log_kept_in_full() const {
    return !log_wanted_ || ((log_.IsOpen() || closed_log_) && log_whole_);
  }
  bool log_open() const { return log_.IsOpen(); }
  const ReceiveBuffer& receive_buffer() const { return buffer_; }
  const CaptureLog& log() const { return log_; }

 private:
  FileSystem& files_;
  LogReporter report_;
  ReceiveBuffer buffer_;
  CaptureLog log_;
  std::unique_ptr<LatestLineFile> latest_line_;
  std::int64_t bytes_received_ = 0;
  std::string cleaned_;  // reused from arrival to arrival
  std::string cleaned_each_;
  LineListener listener_;
  bool closed_ = false;
  bool log_wanted_ = false;
  bool closed_log_ = false;  // the log was open until Close
  bool log_whole_ = true;
};

}  // namespace scrivlet
