#pragma once
// When the capture log goes on in a new file. The settings file names it and
// the capture log applies it; both see it here, so it is declared once.

#include <cstdint>

namespace scrivlet {

struct LogSplit {
  enum class Kind {
    kNone,    // one file for ever, as the log always was
    kDaily,   // a file per local day: Scrivlet-2026-12-14.log
    kHourly,  // a file per local hour: Scrivlet-2026-12-14-13.log
    kSize,    // a new file once the current one holds `size` bytes
  };
  Kind kind = Kind::kNone;
  std::uint64_t size = 0;  // bytes, for kSize
  std::int32_t keep = 0;   // split files kept, the newest; 0 or less: all

  bool operator==(const LogSplit&) const = default;
};

}  // namespace scrivlet
