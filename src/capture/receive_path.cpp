#include "capture/receive_path.h"

#include "capture/capture_log.h"
#include "capture/line_cleaner.h"

namespace scrivlet {

ReceivePath::ReceivePath(FileSystem& files, Clock& clock)
    : clock_(clock), latest_line_([&files](const LatestLine& line) {
        // Failures are dropped: the line is lost, capture goes on.
        if (!files.SetCurrentDirectory(line.directory)) return;
        files.ReplaceContent(line.name, line.text);
      }) {}

void ReceivePath::Arrive(CaptureState& state, std::string_view chunk) {
  if (chunk.empty()) return;

  state.RxText.Append(chunk);
  LogWrite(state, chunk, clock_);

  // Every complete line leaves the buffer; only the newest reaches the file,
  // so the file never lags behind a burst of several lines.
  if (const auto line = state.RxText.TakeNewestLine(chunk.size())) {
    CleanLine(*line, cleaned_);
    latest_line_.Hand(state.AppDir, state.OutputFileName, cleaned_);
  }

  state.RxByteCount += static_cast<std::int64_t>(chunk.size());
}

}  // namespace scrivlet
