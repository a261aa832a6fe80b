#pragma once
// What capture is told at start: the values of the settings file's capture
// keys, under the keys' own names, from the file to the capture log. The
// settings reader fills it and the capture engine applies it; both see it
// here, so it is declared once. The members' initial values are what a caller
// gets without saying; the settings file's defaults are in its table of keys.

#include <cstdint>
#include <string>

#include "base/line_end.h"
#include "base/log_split.h"

namespace scrivlet {

struct CaptureSetup {
  bool LogData = true;             // keep the capture log
  std::string LogFile{};           // the capture log; empty: none
  std::int32_t LogTimeStamps = 0;  // least milliseconds between log headers; 0 or less: none
  std::string OutputFile{};        // the latest-line file; empty: none
  scrivlet::LineEnd LineEnd = scrivlet::LineEnd::kCR;
  scrivlet::LogSplit LogSplit{};  // when the log goes on in a new file (LogSplit and LogKeep)

  bool operator==(const CaptureSetup&) const = default;
};

}  // namespace scrivlet
