#include "shell/event_loop_qt.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QSocketNotifier>
#include <functional>
#include <memory>
#include <utility>

namespace scrivlet {
namespace {

// QSocketNotifier polls its descriptor on every pass of the dispatcher, so it
// is level-triggered already: data left unread, or waiting when the watch is
// enabled again, fires on the next pass.
class QtWatch final : public DescriptorLoop::Watch {
 public:
  QtWatch(int fd, std::function<void()> ready)
      : ready_(std::make_shared<std::function<void()>>(std::move(ready))),
        notifier_(fd, QSocketNotifier::Read) {
    QObject::connect(&notifier_, &QSocketNotifier::activated, &notifier_, [ready = ready_] {
      // The callback may destroy this watch (a port closed after a read
      // error); the local reference keeps the callable alive until it returns.
      const auto keep = ready;
      (*keep)();
    });
  }

  void SetEnabled(bool enabled) override { notifier_.setEnabled(enabled); }

 private:
  std::shared_ptr<std::function<void()>> ready_;
  QSocketNotifier notifier_;
};

class QtEventLoop final : public DescriptorLoop {
 public:
  std::unique_ptr<Watch> WatchReadable(int fd, std::function<void()> ready) override {
    // Nothing may escape into Qt's own loop, which cannot carry exceptions:
    // a failure goes to the failure handler and the loop carries on.
    return std::make_unique<QtWatch>(fd, [this, ready = std::move(ready)] { Dispatch(ready); });
  }

  Status Run() override {
    if (!quit_) QCoreApplication::exec();
    return {};
  }

  void Post(std::function<void()> work) override {
    // A queued call to the application object is Qt's own thread-safe
    // hand-over; nested loops (boxes, menus) serve it too.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [this, work = std::move(work)] { Dispatch(work); },
        Qt::QueuedConnection);
  }

  void Quit() override {
    quit_ = true;
    // exit() rather than quit(): quit() is ignored until exec() has started,
    // yet a box shown during start-up already runs a loop of its own. exit()
    // ends every loop running on this thread, the boxes' and menus' included.
    QCoreApplication::exit(0);
  }

 private:
  bool quit_ = false;
};

}  // namespace

std::unique_ptr<DescriptorLoop> MakeQtEventLoop() { return std::make_unique<QtEventLoop>(); }

}  // namespace scrivlet
