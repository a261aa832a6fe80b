#pragma once
// The one place that talks to the user about what happens while the program
// runs. Every sentence goes to stderr as one line (a terminal, a service's
// journal); on a desktop with an icon the ones that need the user's action
// come up in a box as well.

#include <string>
#include <string_view>

namespace scrivlet {

class Desktop;

// One line on stderr: "<title>: <text>", line breaks inside turned into
// spaces so that a message never splits. Safe from any thread.
void SayOnStderr(std::string_view title, std::string_view text);

class Reporter {
 public:
  Reporter(Desktop& desktop, std::string title) : desktop_(desktop), title_(std::move(title)) {}

  // Something the user should act on: stderr, and a box on a desktop with an
  // icon. Safe from any thread; the box comes from the main loop, so a report
  // from inside an arrival never waits for a click.
  void SayWithBox(const std::string& text);

  // Something worth a line but no box (a port's comings and goings, which
  // the tray tip shows).
  void SayLine(const std::string& text) { SayOnStderr(title_, text); }

  const std::string& title() const { return title_; }

 private:
  Desktop& desktop_;
  std::string title_;
};

}  // namespace scrivlet
