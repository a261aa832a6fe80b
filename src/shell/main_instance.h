#pragma once
// Keeps a second copy from running: one check while the main window is
// built. When another copy of the same application title runs for this user,
// this copy hands its parameters over and ends with exit code 0.

#include <memory>
#include <string>
#include <vector>

namespace scrivlet {

class EventLoop;

class TMainInstance {
 public:
  // Throws EndProgram{0} when another copy is running.
  TMainInstance(EventLoop& loop, const std::string& application_title,
                const std::vector<std::string>& parameters);
  ~TMainInstance();
  TMainInstance(const TMainInstance&) = delete;
  TMainInstance& operator=(const TMainInstance&) = delete;

  class Guard;

 private:
  std::unique_ptr<Guard> guard_;
};

}  // namespace scrivlet
