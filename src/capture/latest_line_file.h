#pragma once
// The latest-line file: the newest complete line, replacing the file's whole
// content. Replaced on a thread of its own, so that a slow disk never holds
// up reading the port. At most one line waits: a newer line takes the place
// of one not yet written, so a burst costs one replacement.
//
// A replacement that fails is tried again, with a growing pause, until it
// lands or a newer line takes its place: the file never keeps an old reading
// for good because of one refused write (a full disk, a reader holding the
// file on Windows).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "capture/file_system.h"

namespace scrivlet {

class LatestLineFile {
 public:
  // Tells the user a sentence: called on the writer's thread.
  using Reporter = std::function<void(const std::string&)>;

  // Where the file is replaced: on a thread of its own, or on the caller's
  // (each line tried once when handed, again at each flush), for a caller
  // that must stay on one thread.
  enum class Writer { kOwnThread, kCallersThread };

  // `path` is absolute; empty: lines go nowhere. `files` must outlive the
  // object, and its thread if that had to be left behind (see the destructor).
  LatestLineFile(FileSystem& files, std::string path, Reporter report,
                 Writer writer = Writer::kOwnThread);
  // Tries once more to write the newest line, waiting at most kEndingWait,
  // and says so when it could not.
  ~LatestLineFile();
  LatestLineFile(const LatestLineFile&) = delete;
  LatestLineFile& operator=(const LatestLineFile&) = delete;

  // How long an ending waits for the file: a hung target (a stale network
  // share) must not keep the program from ending.
  static constexpr std::chrono::milliseconds kEndingWait{5000};

  // Returns at once. The thread starts with the first line; should it fail
  // to start, lines are written right here instead.
  void Hand(std::string_view text);

  // Returns true once the newest line handed so far is in the file. Gives up
  // with false when an attempt made after this call failed, or after
  // `timeout`.
  bool Flush(std::chrono::milliseconds timeout);

  // Flush for an ending: when the newest line still cannot be written, says
  // so once.
  void FlushForEnding();

  const std::string& path() const { return path_; }

  // The pause before the `retry`-th try (1, 2, ...) of a replacement that
  // keeps failing. A reader that polls the file holds it well under a
  // millisecond at a time (on Windows it refuses the move meanwhile), so the
  // first tries come a millisecond apart: a reading that stands 40 ms gets
  // some nine tries. A full disk or a file held for long then costs tries
  // less and less often, one a second at the most.
  static std::chrono::milliseconds RetryPause(int retry);

 private:
  struct Shared;
  static void Run(std::shared_ptr<Shared> shared);

  std::string path_;
  std::shared_ptr<Shared> shared_;
  bool ending_said_ = false;
};

}  // namespace scrivlet
