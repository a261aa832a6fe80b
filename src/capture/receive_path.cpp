#include "capture/receive_path.h"

#include "capture/capture_log.h"
#include "capture/line_cleaner.h"

namespace scrivlet {

void ReceivePath::Arrive(CaptureState& state, std::string_view chunk) {
  if (chunk.empty()) return;

  state.RxText.Append(chunk);
  LogWrite(state, chunk, clock_);

  // Every complete line leaves the buffer; only the newest reaches the file,
  // so the file never lags behind a burst of several lines.
  if (const auto line = state.RxText.TakeNewestLine(chunk.size())) {
    CleanLine(*line, cleaned_);
    RewriteLatestLine(state, cleaned_);
  }

  state.RxByteCount += static_cast<std::int64_t>(chunk.size());
}

void ReceivePath::RewriteLatestLine(const CaptureState& state, std::string_view line) {
  // Failures are dropped: the line is lost, capture goes on.
  if (!files_.SetCurrentDirectory(state.AppDir)) return;
  files_.ReplaceContent(state.OutputFileName, line);
}

}  // namespace scrivlet
