#include "capture/log_text_file.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace scrivlet {

void LogTextFile::Attach(std::unique_ptr<AppendFile> file, DateTimeSeparators separators) {
  file_ = std::move(file);
  separators_ = separators;
  used_ = 0;
}

bool LogTextFile::WriteBlock(std::string_view block) {
  used_ = 0;  // emptied whether or not the write worked
  return file_->Write(block);
}

bool LogTextFile::Append(std::string_view bytes) {
  if (!file_) return false;
  while (!bytes.empty()) {
    if (used_ == 0 && bytes.size() >= kBlockSize) {
      // A whole block straight from the caller's data: same file writes as
      // going through the buffer, one copy fewer.
      if (!WriteBlock(bytes.substr(0, kBlockSize))) return false;
      bytes.remove_prefix(kBlockSize);
      continue;
    }
    const std::size_t n = std::min(kBlockSize - used_, bytes.size());
    std::memcpy(buffer_.data() + used_, bytes.data(), n);
    used_ += n;
    bytes.remove_prefix(n);
    if (used_ == kBlockSize && !WriteBlock(std::string_view(buffer_.data(), kBlockSize))) {
      return false;
    }
  }
  return true;
}

bool LogTextFile::Close() {
  if (!file_) return false;
  std::unique_ptr<AppendFile> file = std::move(file_);
  const std::size_t rest = std::exchange(used_, 0);
  if (rest > 0 && !file->Write(std::string_view(buffer_.data(), rest))) return false;
  return file->Close();
}

}  // namespace scrivlet
