#include "capture/receiver.h"

#include <utility>

#include "capture/line_cleaner.h"

namespace scrivlet {

Receiver::Receiver(FileSystem& files, Clock& clock, LogReporter report)
    : files_(files), report_(std::move(report)), log_(clock) {
  log_.SetReporter(report_);
}

void Receiver::Start(const CaptureSetup& setup, DateTimeSeparators separators,
                     const ReceiveOptions& options) {
  buffer_ = ReceiveBuffer(setup.LineEnd);
  latest_line_ = std::make_unique<LatestLineFile>(
      files_, setup.OutputFile,
      [report = report_](const std::string& text) {
        if (report) report(LogReport{LogEvent::kLatestLine, text});
      },
      options.latest_line_on_callers_thread ? LatestLineFile::Writer::kCallersThread
                                            : LatestLineFile::Writer::kOwnThread);
  log_wanted_ = setup.LogData && !setup.LogFile.empty();
  if (log_wanted_) {
    log_.SetUnwrittenLimit(options.log_unwritten_limit);
    log_.Open(files_, setup.LogFile, setup.LogTimeStamps, separators, setup.LogSplit);
  }
}

void Receiver::Arrive(std::string_view chunk) {
  if (chunk.empty() || closed_) return;

  buffer_.Append(chunk);
  log_.Write(chunk, bytes_received_);

  // Every complete line leaves the buffer; only the newest reaches the file,
  // so the file never lags behind a burst of several lines.
  std::optional<std::string_view> line;
  if (listener_.each) {
    line = buffer_.TakeEveryLine([this](std::string_view each) {
      CleanLine(each, cleaned_each_);
      listener_.each(cleaned_each_);
    });
  } else {
    line = buffer_.TakeNewestLine();
  }
  if (line) {
    CleanLine(*line, cleaned_);
    if (latest_line_) latest_line_->Hand(cleaned_);
    if (listener_.newest) listener_.newest(cleaned_);
  }

  bytes_received_ += static_cast<std::int64_t>(chunk.size());
}

void Receiver::MarkGap() {
  log_.MarkGap();
  // Half a line from before the gap would be glued to the first line after
  // it: a plausible, wrong reading. The log keeps its bytes.
  buffer_.DropPartialLine();
}

void Receiver::Flush() {
  if (closed_) return;
  // What fails here was said where it failed; capture goes on.
  (void)log_.Flush();
  if (latest_line_) (void)latest_line_->Flush(LatestLineFile::kEndingWait);
}

void Receiver::Close() {
  if (closed_) return;
  closed_ = true;
  // The log first: a hung latest-line target must not keep the log's tail
  // in memory, where a forced end would lose it.
  closed_log_ = log_.IsOpen();
  const bool nothing_dropped = log_.blocks().dropped_bytes() == 0;
  log_whole_ = log_.Close().ok() && nothing_dropped;
  if (latest_line_) latest_line_->FlushForEnding();
}

}  // namespace scrivlet
