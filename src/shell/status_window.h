#pragma once
// The status window: what the program captures, for a person to look at.
// The form makes the picture; each desktop draws it with its own toolkit.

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
