#pragma once
// The open capture log with its 128-byte output buffer: the file grows in
// whole blocks, one write per block, and the rest goes out at the close.

#include <array>
#include <cstddef>
#include <memory>
#include <string_view>

#include "capture/date_separators.h"
#include "capture/file_system.h"

namespace scrivlet {

class LogTextFile {
 public:
  static constexpr std::size_t kBlockSize = 128;

  void Attach(std::unique_ptr<AppendFile> file, DateTimeSeparators separators);
  bool IsOpen() const { return file_ != nullptr; }
  const DateTimeSeparators& separators() const { return separators_; }
  std::size_t pending() const { return used_; }

  // Copies `bytes` into the buffer, writing each block as it fills. When a
  // block write fails the block is lost, the rest of `bytes` is dropped and
  // the result is false; the file stays open for the next call.
  bool Append(std::string_view bytes);

  // Writes what the buffer holds and closes the file. A failed write skips
  // the close; either way the file is no longer used.
  bool Close();

 private:
  bool WriteBlock(std::string_view block);

  std::unique_ptr<AppendFile> file_;
  DateTimeSeparators separators_;
  std::array<char, kBlockSize> buffer_{};
  std::size_t used_ = 0;
};

}  // namespace scrivlet
