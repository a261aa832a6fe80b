/*
 * Starts socat with two linked pseudo-terminals in a scratch directory, waits for both links, and
 * opens one end for writing, so bytes sent come out of the other. Start calls Kill first, so it
 * also restarts socat with the same paths. socat's messages go to a log whose text is put in the
 * error when the links never appear. WriteAll loops until every byte is written.
 */
#include "support/socat_pair.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

// Passed to posix_spawnp so socat inherits this process's environment.
extern char** environ;

namespace scrivlet::test_support {
namespace {

[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

}  // namespace

SocatPair::SocatPair() { Start(); }

void SocatPair::Start() {
  Kill();
  const std::string a = dir_.path() + "a";
  const std::string b = device_path();
  const std::string log = dir_.path() + "socat.log";
  // -d -d makes socat log its notices; raw,echo=0 keeps each terminal from changing or echoing
  // bytes.
  std::vector<std::string> args = {"socat", "-d", "-d", "pty,raw,echo=0,link=" + a,
                                   "pty,raw,echo=0,link=" + b};
  std::vector<char*> argv;
  // argv points into args, which must outlive the spawn call.
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // stdout is opened on the log first, then stderr copies it, so both land in one file.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  // posix_spawnp returns the error number instead of setting errno, so that number goes to
  // strerror.
  const int spawned = ::posix_spawnp(&pid_, "socat", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    pid_ = -1;
    throw std::runtime_error(std::string("cannot start socat: ") + std::strerror(spawned));
  }

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!(std::filesystem::exists(a) && std::filesystem::exists(b))) {
    int status = 0;
    // WNOHANG polls without blocking. A socat reaped here has pid_ cleared before Kill, so Kill
    // neither signals nor waits on it.
    const bool exited = ::waitpid(pid_, &status, WNOHANG) == pid_;
    if (exited || std::chrono::steady_clock::now() > deadline) {
      if (exited) pid_ = -1;
      Kill();
      std::ostringstream text;
      text << std::ifstream(log).rdbuf();
      throw std::runtime_error("socat gave no pseudo-terminals: " + text.str());
    }
    // Polls every 5 ms for at most 5 seconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  sender_ = ::open(a.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (sender_ < 0) {
    Kill();
    Fail("open " + a);
  }
}

SocatPair::~SocatPair() { Kill(); }

void SocatPair::Send(std::string_view bytes) { WriteAll(sender_, bytes); }

void SocatPair::Kill() {
  if (sender_ >= 0) ::close(sender_);
  sender_ = -1;
  // A blocking waitpid after SIGTERM reaps socat, retrying when interrupted.
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  pid_ = -1;
}


void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    // A full non-blocking descriptor is retried after 1 ms.
    if (n < 0 && errno == EAGAIN) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    // Zero or any other error throws with errno's text.
    if (n <= 0) Fail("write");
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace scrivlet::test_support
