#pragma once
// The application object: its title, the terminate request and the run step.

#include <string>

#include "shell/desktop.h"

namespace scrivlet {

class TApplication {
 public:
  TApplication(Desktop& desktop, std::string title) : desktop_(desktop), title_(std::move(title)) {}

  const std::string& Title() const { return title_; }
  Desktop& desktop() { return desktop_; }

  // Ends the loop once it reaches the request; made before the loop runs,
  // the loop ends as soon as it starts.
  void Terminate() {
    terminate_requested_ = true;
    desktop_.Loop().Quit();
  }

  // Fails only when the loop itself cannot go on.
  Status Run() { return terminate_requested_ ? Status() : desktop_.Loop().Run(); }

  // The process's exit code: 0 unless start-up failed.
  int ExitCode = 0;

 private:
  Desktop& desktop_;
  std::string title_;
  bool terminate_requested_ = false;
};

}  // namespace scrivlet
