#pragma once
// Keeps a second copy from running: one check while the main window is
// built. When another copy of the same application title runs for this user,
// this copy hands its parameters over and AnotherCopyRuns() says so: the
// program then ends with exit code 0 without starting.

#include <memory>
#include <string>
#include <vector>

#include "loop/main_loop.h"

namespace scrivlet {

class TMainInstance {
 public:
  TMainInstance(MainLoop& loop, const std::string& application_title,
                const std::vector<std::string>& parameters);
  ~TMainInstance();
  TMainInstance(const TMainInstance&) = delete;
  TMainInstance& operator=(const TMainInstance&) = delete;

  // Another copy ran already and has been handed this copy's parameters.
  bool AnotherCopyRuns() const { return another_copy_runs_; }

  class Guard;

 private:
  std::unique_ptr<Guard> guard_;
  bool another_copy_runs_ = false;
};

}  // namespace scrivlet
