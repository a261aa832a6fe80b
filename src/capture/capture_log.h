#pragma once
// The capture log's three steps: open at start, write per arrival, close at
// the end. Failures stay inside: capture never stops for the log's sake.
// What the user should hear of goes to the reporter set on LogText
// (LogTextFile::SetReporter) before the open.

#include <string_view>

#include "capture/capture_state.h"
#include "capture/clock.h"
#include "capture/date_separators.h"
#include "capture/file_system.h"

namespace scrivlet {

// With `log_data` false nothing is touched. Otherwise makes AppDir current,
// opens or creates LogFileName and sets LogOpened on success. Most failures
// are silent; a path that is not a regular file is reported.
void LogOpen(CaptureState& state, bool log_data, FileSystem& files, DateTimeSeparators separators);

// Writes a timestamp header when one is due (or when arrivals were dropped
// since the last logged one), then the chunk. Call before RxByteCount counts
// the chunk.
void LogWrite(CaptureState& state, std::string_view chunk, Clock& clock);

// Writes out everything still held and forces it to the disk; the log stays
// open and goes on.
void LogFlush(CaptureState& state);

// Writes out everything still held, forces it to the disk and closes the
// file; LogOpened keeps its value.
void LogClose(CaptureState& state);

}  // namespace scrivlet
