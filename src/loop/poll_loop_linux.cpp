// The poll(2) loop. Work handed over from other threads waits in a queue and
// wakes the loop through a pipe, so an idle loop sleeps in the kernel with no
// timeout at all.

#include "loop/poll_loop_linux.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "base/unique_fd_posix.h"

namespace scrivlet {
namespace {

class PollLoop final : public DescriptorLoop {
 public:
  struct Entry {
    int fd;
    std::function<void()> ready;
    bool enabled = true;
    bool alive = true;
  };

  class PollWatch final : public Watch {
   public:
    PollWatch(PollLoop& loop, std::shared_ptr<Entry> entry)
        : loop_(loop), entry_(std::move(entry)) {}
    ~PollWatch() override {
      entry_->alive = false;
      loop_.Forget(entry_);
    }
    void SetEnabled(bool enabled) override { entry_->enabled = enabled; }

   private:
    PollLoop& loop_;
    std::shared_ptr<Entry> entry_;
  };

  PollLoop() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
      throw std::system_error(errno, std::generic_category(), "pipe");
    }
    wake_read_.Reset(fds[0]);
    wake_write_.Reset(fds[1]);
    handover_watch_ = WatchReadable(wake_read_.get(), [this] { RunHandedOver(); });
  }

  ~PollLoop() override { handover_watch_.reset(); }

  std::unique_ptr<Watch> WatchReadable(int fd, std::function<void()> ready) override {
    auto entry = std::make_shared<Entry>(Entry{fd, std::move(ready)});
    entries_.push_back(entry);
    return std::make_unique<PollWatch>(*this, entry);
  }

  Status Run() override {
    std::vector<pollfd> fds;
    std::vector<std::shared_ptr<Entry>> polled;
    ++depth_;
    while (!quit_) {
      fds.clear();
      polled.clear();
      for (const auto& e : entries_) {
        if (!e->enabled) continue;
        fds.push_back(pollfd{e->fd, POLLIN, 0});
        polled.push_back(e);
      }
      // No timeout: with nothing ready the process sleeps in the kernel.
      const int n = ::poll(fds.data(), fds.size(), -1);
      if (n < 0) {
        if (errno == EINTR) continue;
        Error failed = SystemError(errno);
        --depth_;
        // The loop cannot go on; the caller decides how the program ends.
        failed.text = "poll: " + failed.text;
        return failed;
      }
      for (std::size_t i = 0; i < fds.size() && !quit_; ++i) {
        // A callback may have disabled or destroyed a later watch.
        if (fds[i].revents == 0 || !polled[i]->alive || !polled[i]->enabled) continue;
        Dispatch(polled[i]->ready);
      }
    }
    // A Quit ends every Run on the stack; once the outermost has ended, a
    // later Run waits for a Quit of its own, as a message loop does.
    if (--depth_ == 0) quit_ = false;
    return {};
  }

  void Quit() override { quit_ = true; }

  void Post(std::function<void()> work) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      handed_over_.push_back(std::move(work));
    }
    const char byte = 1;
    // A full pipe already holds a wake-up; nothing is lost by skipping one.
    [[maybe_unused]] const ssize_t ignored = ::write(wake_write_.get(), &byte, 1);
  }

 private:
  void Forget(const std::shared_ptr<Entry>& entry) { std::erase(entries_, entry); }

  void RunHandedOver() {
    char bytes[64];
    while (::read(wake_read_.get(), bytes, sizeof bytes) > 0) {
    }
    for (;;) {
      std::function<void()> work;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (handed_over_.empty()) return;
        work = std::move(handed_over_.front());
        handed_over_.pop_front();
      }
      Dispatch(work);
    }
  }

  std::vector<std::shared_ptr<Entry>> entries_;
  bool quit_ = false;
  int depth_ = 0;  // Runs on the stack
  UniqueFd wake_read_;
  UniqueFd wake_write_;
  std::unique_ptr<Watch> handover_watch_;
  std::mutex mutex_;
  std::deque<std::function<void()>> handed_over_;
};

}  // namespace

std::unique_ptr<DescriptorLoop> MakePollLoop() { return std::make_unique<PollLoop>(); }

}  // namespace scrivlet
