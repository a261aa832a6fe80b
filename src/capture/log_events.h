#pragma once
// What the capture log has to tell the user. The capture engine never prints:
// whoever owns the log decides where these go (stderr, a message box).

#include <functional>
#include <string>

namespace scrivlet {

enum class LogEvent {
  kNotOpened,     // the open found something the user should fix; no log this run
  kUnguarded,     // logging, but another copy on the same log is not kept out
  kWriteFailed,   // first failed write of an outage, or a split log's part that cannot be
                  // opened; later failures stay quiet
  kWritingAgain,  // the outage is over; the text says what, if anything, was dropped
  kCloseFailed,   // the end of the log did not reach the disk
  kLatestLine,    // the latest-line file refused a line, took one again, or missed the last
};

struct LogReport {
  LogEvent event;
  std::string text;  // one sentence, ready to show as it stands
};

// Called on the thread that writes the log (from inside the log step of an
// arrival, the open or the close), and for kLatestLine on the latest-line
// file's own thread: it must be safe from any thread.
using LogReporter = std::function<void(const LogReport&)>;

}  // namespace scrivlet
