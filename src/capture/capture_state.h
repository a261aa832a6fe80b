#pragma once
// Everything the capture engine works on. The shell's main window holds one
// for the whole run and hands it to the engine's steps; a fresh one is the
// state of a run that has received nothing.

#include <cstdint>
#include <optional>
#include <string>

#include "capture/log_text_file.h"
#include "capture/receive_buffer.h"

namespace scrivlet {

struct CaptureState {
  std::string AppDir;                  // executable's directory, trailing separator included
  std::string LogFileName;             // capture log path, relative to AppDir unless absolute
  std::string OutputFileName;          // latest-line file path, relative to AppDir unless absolute
  ReceiveBuffer RxText;                // received text not yet taken out as a line
  std::int32_t TimeStampInterval = 0;  // ms between headers; 0 or less: none
  std::int64_t RxByteCount = 0;        // characters received in this run
  bool LogOpened = false;              // stays true after the close
  LogTextFile LogText;
  // Due time of the next header on the monotonic clock (ms). Empty until the
  // first header, so the first arrival of a run always gets one. A monotonic
  // clock keeps headers coming when the wall clock is set back.
  std::optional<std::int64_t> NextStampTime;
};

}  // namespace scrivlet
