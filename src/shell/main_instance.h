#pragma once
// Keeps a second copy from running: one check while the main window is
// built. When another copy of the same application title runs for this user
// on the same settings file, this copy hands its parameters over and
// AnotherCopyRuns() says so: the program then ends with exit code 0 without
// starting. The same channel serves --quit and --status.

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "loop/main_loop.h"

namespace scrivlet {

// What names one instance of the program: its title and, when the command
// line named one, its settings file. Without one the title alone does, as
// it always has.
struct InstanceKey {
  InstanceKey(std::string title_, std::string settings_path_, std::string identity_ = {},
              std::string settings_file_ = {})
      : title(std::move(title_)),
        settings_path(std::move(settings_path_)),
        identity(std::move(identity_)),
        settings_file(std::move(settings_file_)) {}
  std::string title;
  std::string settings_path;  // canonical; empty: the settings file beside the executable
  // The settings file's identity on its file system (device and inode), when
  // it exists: a second name of the same file (a hard link) is the same
  // instance. Empty: the path alone names it.
  std::string identity;
  // The settings file this copy reads, as the user is told of it; a later
  // copy names it when it finds this one running.
  std::string settings_file;
};

class TMainInstance {
 public:
  TMainInstance(MainLoop& loop, const InstanceKey& key, const std::vector<std::string>& parameters);
  ~TMainInstance();
  TMainInstance(const TMainInstance&) = delete;
  TMainInstance& operator=(const TMainInstance&) = delete;

  // Another copy ran already and has been handed this copy's parameters.
  bool AnotherCopyRuns() const { return another_copy_runs_; }
  // That copy's process id, where the platform tells it; 0 otherwise.
  long AnotherCopyPid() const { return another_copy_pid_; }
  // The settings file that copy reads, where it told; empty otherwise.
  const std::string& AnotherCopySettings() const { return another_copy_settings_; }
  // Why no later copy will be kept from starting beside this one (no
  // private folder for the guard, say); empty when the guard is on.
  const std::string& GuardOffReason() const { return guard_off_reason_; }

  // What a later copy may ask of this one (--status, --quit); set by the
  // main form, run on the main thread.
  std::function<std::string()> OnStatus;
  std::function<void()> OnQuit;

  class Guard;

 private:
  std::unique_ptr<Guard> guard_;
  bool another_copy_runs_ = false;
  long another_copy_pid_ = 0;
  std::string another_copy_settings_;
  std::string guard_off_reason_;
};

enum class InstanceRequest { kQuit, kStatus };

// Asks the copy running for `key` to end, or for its status. The answer is
// the status text (or empty for kQuit); an error when no copy runs or it
// does not answer. Besides this user's own copies it reaches, on Linux, the
// service's instance for a settings file NAME.ini, which keeps its guard in
// /run/scrivlet/NAME/ and answers root and its own user.
Result<std::string> AskRunningCopy(const InstanceKey& key, InstanceRequest request);

}  // namespace scrivlet
