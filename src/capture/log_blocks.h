#pragma once
// The capture log's output: the open file, its 128-byte output buffer and the
// store of what the file refused. Output becomes due a
// whole block at a time, so the file grows in whole blocks; all blocks that
// one arrival completes go out in one write, and the rest under a block waits
// for the next arrival or the close.
//
// When the file cannot take what is due (a full disk, a size limit, an I/O
// error), what was not written is kept and goes out before any newer byte, so
// the file's bytes stay in arrival order with nothing cut out of the middle.
// What is kept is bounded (kUnwrittenLimit unless set); beyond it whole arrivals are
// dropped, and the next arrival that is logged again is marked (see gap()).
//
// A split log goes from file to file. What one file did not take is held for
// the next, and while there is no file at all (a part that cannot be opened)
// output is held as for a file that refuses it: one outage, said once when it
// starts and once when it ends, across any number of files.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "capture/file_system.h"
#include "capture/log_events.h"

namespace scrivlet {

class LogBlocks {
 public:
  static constexpr std::size_t kBlockSize = 128;
  // At most this much log output waits in memory while the file refuses it:
  // 1 MiB, a few minutes of a fast line and hours of a slow one. An arrival
  // larger than that on its own is held whole when its write fails, since it
  // is in memory already.
  static constexpr std::size_t kUnwrittenLimit = std::size_t{1} << 20;

  void SetReporter(LogReporter reporter) { reporter_ = std::move(reporter); }
  // A bound other than kUnwrittenLimit: a fuzz target reaches it in a few
  // kilobytes instead of megabytes.
  void SetUnwrittenLimit(std::size_t limit) { unwritten_limit_ = limit; }
  std::size_t unwritten_limit() const { return unwritten_limit_; }
  // The bound as the user reads it: "1 MiB".
  std::string UnwrittenLimitText() const;
  void Report(LogEvent event, std::string text) const;

  // Starts the log in `file`, or goes on in it after ReleaseFile, anything
  // still held going first.
  void Attach(std::unique_ptr<AppendFile> file);
  // Goes on without a file: output is held as for a file that refuses it.
  // `why` is said as the start of an outage unless one is under way; `reason`
  // is what a write would have failed with.
  void GoOnWithoutFile(std::string why, std::string reason);
  // Ends the current file for another: writes out what is held, forces it to
  // the disk and closes the file. What the file did not take is held for the
  // next. Fails when the close failed (said as well).
  Status ReleaseFile();

  bool IsOpen() const { return active_; }  // between the start and the close
  bool HasFile() const { return file_ != nullptr; }
  // Bytes the current file took since it was attached, and what waits under
  // a block to follow them: what the file will hold.
  std::uint64_t in_file() const { return in_file_ + used_; }

  std::size_t buffered() const { return used_; }               // not yet due, under a block
  std::size_t unwritten() const { return unwritten_.size(); }  // due, refused by the file
  std::uint64_t dropped_bytes() const { return dropped_; }     // chunk bytes never logged
  // True once an arrival has been dropped, until the next arrival is logged:
  // that one must carry a header, whose count then shows the gap.
  bool gap() const { return gap_; }

  // One arrival's log output: `header` (may be empty) and then `chunk`.
  // Writes every block it completes, after anything still unwritten, in one
  // write. False when there was no room and the arrival was dropped.
  bool Append(std::string_view header, std::string_view chunk);

  // Writes everything still held and forces it to the disk, the file staying
  // open: for a session that may be about to end. The file then ends
  // inside a block. Fails when any of it failed (said as well).
  Status Flush();

  // Writes everything still held, forces it to the disk and closes the file.
  // Fails when any of it failed; the file is not used again either way, and
  // what it did not take is said and lost.
  Status Close();

 private:
  bool HasRoomFor(std::size_t incoming) const;
  // One write of `parts`; keeps whatever of them the file did not take.
  void WriteOut(std::span<const std::string_view> parts);
  void KeepUnwritten(std::span<const std::string_view> parts, std::size_t written);
  void EndOutage();

  std::unique_ptr<AppendFile> file_;
  std::size_t unwritten_limit_ = kUnwrittenLimit;
  bool active_ = false;
  std::string no_file_reason_;  // why there is no file, while there is none
  std::uint64_t in_file_ = 0;
  LogReporter reporter_;
  std::array<char, kBlockSize> buffer_{};
  std::size_t used_ = 0;
  std::string unwritten_;
  std::uint64_t dropped_ = 0;
  std::uint64_t dropped_in_outage_ = 0;
  bool gap_ = false;
  bool outage_ = false;
};

}  // namespace scrivlet
