#pragma once
// The capture log's three steps: open at start, write per arrival, close at
// the end. Failures stay inside: capture never stops for the log's sake.

#include <string_view>

#include "capture/capture_state.h"
#include "capture/clock.h"
#include "capture/date_separators.h"
#include "capture/file_system.h"

namespace scrivlet {

// With `log_data` false nothing is touched. Otherwise makes AppDir current,
// opens or creates LogFileName and sets LogOpened on success.
void LogOpen(CaptureState& state, bool log_data, FileSystem& files,
             DateTimeSeparators separators);

// Writes a timestamp header when one is due, then the chunk. Call before
// RxByteCount counts the chunk.
void LogWrite(CaptureState& state, std::string_view chunk, Clock& clock);

// Writes out the buffer and closes the file; LogOpened keeps its value.
void LogClose(CaptureState& state);

}  // namespace scrivlet
