#include "program/program_fixture.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

#include "support/files.h"
#include "support/wait_for.h"

namespace scrivlet::test_support {

namespace {

pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            const std::string& stderr_path) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (!stderr_path.empty()) {
    posix_spawn_file_actions_addopen(&actions, 2, stderr_path.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
  return pid;
}

}  // namespace

Program::Program(const std::string& exe, const std::vector<std::string>& args,
                 const std::vector<std::string>& extra_env, const std::string& stderr_path) {
  std::vector<std::string> argv{exe};
  argv.insert(argv.end(), args.begin(), args.end());
  pid_ = Spawn(argv, extra_env, stderr_path);
}

Program::~Program() {
  if (!reaped_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

bool Program::Running() {
  if (reaped_) return false;
  int status = 0;
  const pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r == pid_) {
    reaped_ = true;
    status_ = status;
    return false;
  }
  return true;
}

void Program::Signal(int signal_number) {
  if (!reaped_) ::kill(pid_, signal_number);
}

int Program::Wait(std::chrono::milliseconds limit) {
  if (!WaitFor([&] { return !Running(); }, limit)) return -1;
  return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

Installation::Installation(const std::string& ini_text) : dir_(root_.path()) {
  runtime_.OwnerOnly();
  std::filesystem::copy_file(SCRIVLET_PROGRAM, exe());
  // The desktop module goes beside the program, as a user installs it.
  std::filesystem::copy_file(SCRIVLET_DESKTOP_MODULE, dir_ + "scrivlet-desktop-qt.so");
  WriteWholeFile(dir_ + "Scrivlet.ini", ini_text);
}

std::vector<std::string> Installation::Environment() const {
  // The session bus's library keeps a buffer for the life of the process;
  // under the leak checker that must not count as the program's own leak.
  return {"PATH=/usr/bin:/bin", "LC_ALL=C", "HOME=" + dir_, "XDG_RUNTIME_DIR=" + runtime_dir(),
          std::string("LSAN_OPTIONS=suppressions=") + SCRIVLET_LSAN_SUPPRESSIONS +
              ":print_suppressions=0"};
}

}  // namespace scrivlet::test_support
