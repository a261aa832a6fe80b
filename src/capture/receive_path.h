#pragma once
// One arrival: what the program does with each chunk the serial port yields.

#include <string>
#include <string_view>

#include "capture/capture_state.h"
#include "capture/clock.h"
#include "capture/file_system.h"

namespace scrivlet {

class ReceivePath {
 public:
  ReceivePath(FileSystem& files, Clock& clock) : files_(files), clock_(clock) {}

  // Adds the chunk to the receive buffer and the capture log, rewrites the
  // latest-line file with the newest complete line when the chunk completed
  // one or more, and counts the chunk. An empty chunk changes nothing.
  void Arrive(CaptureState& state, std::string_view chunk);

 private:
  void RewriteLatestLine(const CaptureState& state, std::string_view line);

  FileSystem& files_;
  Clock& clock_;
  std::string cleaned_;  // reused from arrival to arrival
};

}  // namespace scrivlet
