/*
 * Serves the headless loop with poll(2). Each watch shares an Entry with entries_. On every pass,
 * Run rebuilds the pollfd set from the enabled entries and dispatches the ready ones in order. Run
 * keeps its own shared references, so a callback may destroy any watch; the entry outlives that
 * pass, and its alive flag makes Run skip it. Quit only sets a flag. Called from a callback, it
 * stops the rest of that pass and ends the loop.
 */
#include <poll.h>

#include <cerrno>
#include <vector>

#include "shell/event_loop.h"

namespace scrivlet {
namespace {

class PollEventLoop final : public EventLoop {
 public:
  // alive turns false only when the watch is destroyed. enabled is rechecked before each dispatch,
  // so disabling takes effect within the same pass.
  struct Entry {
    int fd;
    std::function<void()> ready;
    bool enabled = true;
    bool alive = true;
  };

  class PollWatch final : public Watch {
   public:
    PollWatch(PollEventLoop& loop, std::shared_ptr<Entry> entry)
        : loop_(loop), entry_(std::move(entry)) {}
    ~PollWatch() override {
      entry_->alive = false;
      loop_.Forget(entry_);
    }
    void SetEnabled(bool enabled) override { entry_->enabled = enabled; }

   private:
    PollEventLoop& loop_;
    std::shared_ptr<Entry> entry_;
  };

  std::unique_ptr<Watch> WatchReadable(int fd, std::function<void()> ready) override {
    auto entry = std::make_shared<Entry>(Entry{fd, std::move(ready)});
    entries_.push_back(entry);
    return std::make_unique<PollWatch>(*this, entry);
  }

  void Run() override {
    std::vector<pollfd> fds;
    std::vector<std::shared_ptr<Entry>> polled;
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
      // A signal that interrupts poll restarts the pass. Any other failure leaves Run at once,
      // without quit_ being set.
      if (n < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // Entries are dispatched in the order they were registered. Quit stops the rest.
      for (std::size_t i = 0; i < fds.size() && !quit_; ++i) {
        // A callback may have disabled or destroyed a later watch.
        if (fds[i].revents == 0 || !polled[i]->alive || !polled[i]->enabled) continue;
        Dispatch(polled[i]->ready);
      }
    }
  }

  void Quit() override { quit_ = true; }

 private:
  // Removes the entry by pointer identity. Run's own copy in `polled` keeps it alive until its
  // pass ends.
  void Forget(const std::shared_ptr<Entry>& entry) {
    std::erase(entries_, entry);
  }

  std::vector<std::shared_ptr<Entry>> entries_;
  bool quit_ = false;
};

}  // namespace

std::unique_ptr<EventLoop> MakePollEventLoop() { return std::make_unique<PollEventLoop>(); }

}  // namespace scrivlet
