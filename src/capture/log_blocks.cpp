#include "capture/log_blocks.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace scrivlet {
namespace {

// Buffer, header and chunk: the most one arrival adds to a write.
constexpr std::size_t kMaxFreshParts = 3;

void CopyInto(char* to, std::size_t& used, std::string_view bytes) {
  if (bytes.empty()) return;
  std::memcpy(to + used, bytes.data(), bytes.size());
  used += bytes.size();
}

std::string Reason(const WriteResult& result) {
  return result.status.ok() ? std::string("short write") : result.status.error().text;
}

}  // namespace

void LogBlocks::Report(LogEvent event, std::string text) const {
  if (!reporter_) return;
  try {
    reporter_(LogReport{event, std::move(text)});
  } catch (...) {
    // Telling the user must never cost log output: a report that fails is
    // dropped and the log goes on in a consistent state.
  }
}

std::string LogBlocks::UnwrittenLimitText() const {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  return unwritten_limit_ % kMiB == 0 ? std::to_string(unwritten_limit_ / kMiB) + " MiB"
                                      : std::to_string(unwritten_limit_) + " bytes";
}

void LogBlocks::Attach(std::unique_ptr<AppendFile> file) {
  file_ = std::move(file);
  active_ = file_ != nullptr;
  in_file_ = 0;
  no_file_reason_.clear();
}

void LogBlocks::GoOnWithoutFile(std::string why, std::string reason) {
  file_.reset();
  active_ = true;
  in_file_ = 0;
  no_file_reason_ = std::move(reason);
  if (!outage_) {
    outage_ = true;
    Report(LogEvent::kWriteFailed, std::move(why));
  }
}

Status LogBlocks::ReleaseFile() {
  if (!file_) return {};
  const std::array<std::string_view, 1> held{std::string_view(buffer_.data(), used_)};
  WriteOut(held);
  used_ = 0;
  const Status closing = file_->Close();
  file_.reset();
  in_file_ = 0;
  no_file_reason_ = "the log is between two files";
  if (closing) return {};
  Error failed{
      "A part of the capture log could not be saved to the disk (" + closing.error().text + ")",
      closing.error().code};
  Report(LogEvent::kCloseFailed, failed.text);
  return failed;
}

bool LogBlocks::HasRoomFor(std::size_t incoming) const {
  // While the file takes everything there is nothing to bound: an arrival
  // that fails on its own is kept whole.
  return unwritten_.empty() || unwritten_.size() + used_ + incoming <= unwritten_limit_;
}

bool LogBlocks::Append(std::string_view header, std::string_view chunk) {
  if (!active_) return false;
  const std::size_t incoming = header.size() + chunk.size();
  if (!HasRoomFor(incoming)) {
    WriteOut({});  // the file may take the backlog again, which makes room
    if (!HasRoomFor(incoming)) {
      dropped_ += chunk.size();
      dropped_in_outage_ += chunk.size();
      gap_ = true;
      return false;
    }
  }
  gap_ = false;

  // Whole blocks of buffer + header + chunk become due; the rest stays.
  const std::size_t due = (used_ + incoming) / kBlockSize * kBlockSize;
  if (due == 0) {
    CopyInto(buffer_.data(), used_, header);
    CopyInto(buffer_.data(), used_, chunk);
    if (!unwritten_.empty()) WriteOut({});
    return true;
  }
  const std::size_t from_header = std::min(due - used_, header.size());
  const std::size_t from_chunk = due - used_ - from_header;
  const std::array<std::string_view, kMaxFreshParts> fresh{std::string_view(buffer_.data(), used_),
                                                           header.substr(0, from_header),
                                                           chunk.substr(0, from_chunk)};
  WriteOut(fresh);
  used_ = 0;
  CopyInto(buffer_.data(), used_, header.substr(from_header));
  CopyInto(buffer_.data(), used_, chunk.substr(from_chunk));
  return true;
}

void LogBlocks::WriteOut(std::span<const std::string_view> fresh) {
  std::array<std::string_view, kMaxFreshParts + 1> parts;
  std::size_t count = 0;
  if (!unwritten_.empty()) parts[count++] = unwritten_;
  for (const std::string_view part : fresh) {
    if (!part.empty()) parts[count++] = part;
  }
  if (count == 0) return;
  // Without a file, as if the file took nothing: all of it is kept.
  const WriteResult result =
      file_ ? file_->Write(std::span(parts.data(), count)) : WriteResult{0, Error{no_file_reason_}};
  in_file_ += result.written;
  KeepUnwritten(fresh, result.written);
  if (!unwritten_.empty()) {
    if (!outage_) {
      outage_ = true;
      Report(LogEvent::kWriteFailed, "Cannot write the capture log (" + Reason(result) +
                                         "); up to " + UnwrittenLimitText() +
                                         " of it is kept and written when the file takes it again");
    }
  } else if (outage_) {
    EndOutage();
  }
}

void LogBlocks::KeepUnwritten(std::span<const std::string_view> fresh, std::size_t written) {
  // The backlog went first; what the file took of it goes, the rest stays in
  // front of whatever of the fresh parts was not taken.
  const std::size_t from_backlog = std::min(written, unwritten_.size());
  unwritten_.erase(0, from_backlog);
  written -= from_backlog;
  for (const std::string_view part : fresh) {
    const std::size_t taken = std::min(written, part.size());
    written -= taken;
    unwritten_.append(part.substr(taken));
  }
}

void LogBlocks::EndOutage() {
  outage_ = false;
  std::string().swap(unwritten_);  // an outage's memory is not kept for the rest of the run
  const std::uint64_t dropped = std::exchange(dropped_in_outage_, 0);
  Report(LogEvent::kWritingAgain,
         dropped == 0 ? std::string("The capture log is written again; nothing was lost")
                      : "The capture log is written again; " + std::to_string(dropped) +
                            " received bytes could not be kept and are missing from it");
}

Status LogBlocks::Flush() {
  if (!active_) return Error{"the capture log is not open"};
  const std::array<std::string_view, 1> held{std::string_view(buffer_.data(), used_)};
  WriteOut(held);
  used_ = 0;
  // The outage was said when it began.
  if (!unwritten_.empty()) return Error{"the capture log's file refuses what it holds"};
  if (!file_) return {};  // nothing held, nothing to force
  const Status synced = file_->Sync();
  if (synced) return {};
  Error failed{"The capture log could not be saved to the disk (" + synced.error().text + ")",
               synced.error().code};
  Report(LogEvent::kCloseFailed, failed.text);
  return failed;
}

Status LogBlocks::Close() {
  if (!active_) return Error{"the capture log is not open"};
  active_ = false;
  std::array<std::string_view, 2> parts;
  std::size_t count = 0;
  for (const std::string_view part : {std::string_view(unwritten_), {buffer_.data(), used_}}) {
    if (!part.empty()) parts[count++] = part;
  }
  std::size_t total = 0;
  for (std::size_t i = 0; i < count; ++i) total += parts[i].size();
  WriteResult result;
  if (total > 0) {
    result = file_ ? file_->Write(std::span(parts.data(), count))
                   : WriteResult{0, Error{no_file_reason_}};
  }
  // Whatever did reach the file is forced to the disk even after a failed
  // write: the end of a run must survive a power cut.
  const Status closing = file_ ? file_->Close() : Status{};
  file_.reset();
  in_file_ = 0;
  used_ = 0;
  std::string().swap(unwritten_);

  if (result.written < total) {
    Error failed{"The last " + std::to_string(total - result.written) +
                 " bytes of the capture log could not be written (" + Reason(result) + ")"};
    Report(LogEvent::kCloseFailed, failed.text);
    // Said here: an outage that goes on in a file opened later starts anew.
    outage_ = false;
    dropped_in_outage_ = 0;
    gap_ = true;
    return failed;
  }
  if (!closing) {
    Error failed{
        "The capture log could not be saved to the disk and closed (" + closing.error().text + ")",
        closing.error().code};
    Report(LogEvent::kCloseFailed, failed.text);
    return failed;
  }
  if (outage_) EndOutage();
  return {};
}

}  // namespace scrivlet
