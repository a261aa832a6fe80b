#pragma once
// The status window: what the program captures, for a person to look at.
// The form makes the picture; each desktop draws it with its own toolkit.

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace scrivlet {

// Everything the window shows at one moment, in words and numbers ready to
// draw: both desktops show the same texts.
struct StatusPicture {
  struct Fact {
    std::string label;
    std::string value;
    std::string folder;  // a click on the value opens it; empty: no link
  };
  // One second of readings: a bar from min to max, and the last of them.
  struct Bar {
    double seconds_ago = 0;  // 0 is now, window_seconds the left edge
    double min = 0;
    double max = 0;
    double last = 0;
  };

  std::vector<Fact> facts;
  std::vector<std::string> lines;  // the newest lines, oldest first, each with its time
  std::vector<Bar> bars;           // oldest first
  double window_seconds = 600;     // what the plot's width spans
  std::string window_label;        // what its left edge is: "10 min ago"
  std::string newest;              // "12.34 kg"; "no reading" before the first
  std::string stats;               // "min … max … mean …" over the window
};

// The values a plot of `bars` spans: their lowest and highest, with a
// twentieth of the spread added at each end; a flat series sits in the
// middle of a band of its own size. Both windows scale alike by it.
struct PlotRange {
  double low = 0;
  double high = 0;
};
inline PlotRange PlotRangeOf(const std::vector<StatusPicture::Bar>& bars) {
  if (bars.empty()) return {};
  PlotRange range{bars.front().min, bars.front().max};
  for (const StatusPicture::Bar& bar : bars) {
    range.low = std::min(range.low, bar.min);
    range.high = std::max(range.high, bar.max);
  }
  const double spread = range.high - range.low;
  const double margin = spread > 0 ? spread * 0.05 : std::max(std::abs(range.high) * 0.01, 1.0);
  return {range.low - margin, range.high + margin};
}

class StatusWindow {
 public:
  virtual ~StatusWindow() = default;
  // Shows the window, or brings it forward when it is shown already. While
  // it is shown it asks `picture` for what to draw a few times a second, on
  // the main thread; `closed` runs once when the user closes it.
  virtual void Show(std::function<StatusPicture()> picture, std::function<void()> closed) = 0;
  // Closes it as the program ends; `closed` does not run.
  virtual void Close() = 0;
};

}  // namespace scrivlet
