#include "capture/capture_log.h"

#include <string>
#include <utility>

#include "capture/timestamp_header.h"

namespace scrivlet {

void LogOpen(CaptureState& state, bool log_data, FileSystem& files, DateTimeSeparators separators) {
  if (!log_data) return;
  if (!files.SetCurrentDirectory(state.AppDir)) return;
  OpenedLog opened = files.OpenLog(state.LogFileName);
  if (!opened.notice.empty()) {
    state.LogText.Report(opened.file ? LogEvent::kUnguarded : LogEvent::kNotOpened,
                         std::move(opened.notice));
  }
  if (!opened.file) return;
  state.LogText.Attach(std::move(opened.file), separators);
  state.LogOpened = true;
}

void LogWrite(CaptureState& state, std::string_view chunk, Clock& clock) {
  if (!state.LogOpened || !state.LogText.IsOpen()) return;
  std::string header;
  if (state.TimeStampInterval > 0) {
    const std::int64_t now = clock.MonotonicMilliseconds();
    const bool due = !state.NextStampTime || *state.NextStampTime <= now;
    if (due) state.NextStampTime = now + state.TimeStampInterval;
    // After dropped arrivals the next chunk in the log gets a header, due or
    // not: its count, set against what the log holds, shows what is missing.
    if (due || state.LogText.gap()) {
      FormatTimestampHeader(clock.LocalNow(), state.LogText.separators(), state.RxByteCount,
                            header);
    }
  }
  // Header and chunk go in together: the log never holds a chunk under the
  // wrong header, nor a header without its chunk.
  state.LogText.Append(header, chunk);
}

void LogFlush(CaptureState& state) {
  if (!state.LogOpened) return;
  state.LogText.Flush();
}

void LogClose(CaptureState& state) {
  if (!state.LogOpened) return;
  state.LogText.Close();
}

}  // namespace scrivlet
