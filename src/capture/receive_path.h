#pragma once
// One arrival: what the program does with each chunk the serial port yields.

#include <string>
#include <string_view>

#include "capture/capture_state.h"
#include "capture/clock.h"
#include "capture/file_system.h"
#include "capture/latest_line_writer.h"

namespace scrivlet {

class ReceivePath {
 public:
  ReceivePath(FileSystem& files, Clock& clock);

  // Adds the chunk to the receive buffer and the capture log, hands the
  // newest complete line to the latest-line writer when the chunk completed
  // one or more, and counts the chunk. An empty chunk changes nothing.
  void Arrive(CaptureState& state, std::string_view chunk);

  // Returns once the newest line taken out is in the latest-line file or its
  // replacement failed. Every way the program ends must pass here after its
  // last arrival; destroying the receive path does so too.
  void Flush() { latest_line_.Flush(); }

 private:
  Clock& clock_;
  std::string cleaned_;  // reused from arrival to arrival
  LatestLineWriter latest_line_;
};

}  // namespace scrivlet
