#include "capture/capture_log.h"

#include <string>

#include "capture/timestamp_header.h"

namespace scrivlet {

void LogOpen(CaptureState& state, bool log_data, FileSystem& files,
             DateTimeSeparators separators) {
  if (!log_data) return;
  if (!files.SetCurrentDirectory(state.AppDir)) return;
  std::unique_ptr<AppendFile> file = files.OpenLog(state.LogFileName);
  if (!file) return;
  state.LogText.Attach(std::move(file), separators);
  state.LogOpened = true;
}

void LogWrite(CaptureState& state, std::string_view chunk, Clock& clock) {
  if (!state.LogOpened || !state.LogText.IsOpen()) return;
  if (state.TimeStampInterval > 0) {
    const std::int64_t now = clock.MonotonicMilliseconds();
    if (!state.NextStampTime || *state.NextStampTime <= now) {
      state.NextStampTime = now + state.TimeStampInterval;
      std::string header;
      FormatTimestampHeader(clock.LocalNow(), state.LogText.separators(), state.RxByteCount,
                            header);
      // A lost header takes its chunk with it: the log never shows data
      // under the wrong header.
      if (!state.LogText.Append(header)) return;
    }
  }
  state.LogText.Append(chunk);
}

void LogClose(CaptureState& state) {
  if (!state.LogOpened) return;
  state.LogText.Close();
}

}  // namespace scrivlet
