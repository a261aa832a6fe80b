// The Qt desktop's loop: descriptor watches as the serial port and the signal
// pipe use them, and the terminate request.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <memory>
#include <stdexcept>
#include <string>

#include "base/unique_fd_posix.h"
#include "loop/descriptor_loop_posix.h"
#include "shell_qt/qt_fixture.h"

namespace scrivlet::test_support {
namespace {

class Pipe {
 public:
  Pipe() {
    int fds[2] = {-1, -1};
    EXPECT_EQ(::pipe(fds), 0);
    reader_.Reset(fds[0]);
    writer_.Reset(fds[1]);
  }
  int reader() const { return reader_.get(); }
  void Write(const std::string& bytes) {
    ASSERT_EQ(::write(writer_.get(), bytes.data(), bytes.size()),
              static_cast<ssize_t>(bytes.size()));
  }
  void CloseWriter() { writer_.Reset(); }

 private:
  UniqueFd reader_;
  UniqueFd writer_;
};

// A second descriptor made ready shows that the dispatcher has polled again:
// a live watch on a ready descriptor would have fired in the same passes.
class Probe {
 public:
  explicit Probe(DescriptorLoop& loop)
      : watch_(loop.WatchReadable(pipe_.reader(), [this] {
          char c;
          if (::read(pipe_.reader(), &c, 1) == 1) ++seen_;
        })) {}
  // Two full passes of the dispatcher.
  void Settle() {
    for (int i = 0; i < 2; ++i) {
      const int before = seen_;
      pipe_.Write("p");
      ASSERT_TRUE(WaitUntil([&] { return seen_ > before; })) << "the probe was not reported";
    }
  }

 private:
  Pipe pipe_;
  int seen_ = 0;
  std::unique_ptr<DescriptorLoop::Watch> watch_;
};

using EventLoopQtTest = QtDesktopTest;

// The serial reader takes what it can per call and relies on being called
// again for the rest; it pauses the watch while the log is busy and counts on
// bytes that arrived meanwhile to be reported when it resumes.
TEST_F(EventLoopQtTest, WatchIsLevelTriggeredAndPausesWhileDisabled) {
  Pipe data;
  std::string got;
  int calls = 0;
  auto watch = desktop_->Loop().WatchReadable(data.reader(), [&] {
    ++calls;
    char c;
    if (::read(data.reader(), &c, 1) == 1) got += c;
  });
  Probe probe(desktop_->Loop());

  data.Write("abc");
  ASSERT_TRUE(WaitUntil([&] { return got == "abc"; })) << "got \"" << got << "\"";
  probe.Settle();
  EXPECT_EQ(calls, 3) << "called again with nothing to read";

  watch->SetEnabled(false);
  data.Write("de");
  probe.Settle();
  EXPECT_EQ(got, "abc") << "a disabled watch was called";

  watch->SetEnabled(true);
  EXPECT_TRUE(WaitUntil([&] { return got == "abcde"; }))
      << "data waiting when re-enabled was not reported; got \"" << got << "\"";
}

// A USB adapter pulled out hangs the line up; the reader then closes the port,
// destroying the watch from inside its own callback.
TEST_F(EventLoopQtTest, HangUpIsReportedAndTheWatchMayEndItselfInItsCallback) {
  Pipe line;
  std::unique_ptr<DescriptorLoop::Watch> watch;
  std::string log;
  int calls = 0;
  // The callback's own state must outlive the watch's destruction.
  const std::string farewell = "port closed after hang-up";
  watch = desktop_->Loop().WatchReadable(line.reader(), [&, farewell] {
    ++calls;
    char c;
    if (::read(line.reader(), &c, 1) == 0) {
      watch.reset();
      log = farewell;
    }
  });

  line.CloseWriter();
  ASSERT_TRUE(WaitUntil([&] { return !log.empty(); })) << "no call for the hang-up";
  EXPECT_EQ(log, farewell);
  EXPECT_EQ(watch, nullptr);
  // Nothing may call into the destroyed watch, though the descriptor stays
  // hung up.
  Probe(desktop_->Loop()).Settle();
  EXPECT_EQ(calls, 1);
}

// A read error thrown from the serial port's callback must reach the error
// box, not Qt's loop (which would end the process), and capture goes on.
TEST_F(EventLoopQtTest, FailureEscapingACallbackGoesToTheHandlerAndTheLoopGoesOn) {
  Pipe data;
  std::string failures;
  std::string got;
  desktop_->Loop().SetFailureHandler(
      [&](const std::exception& failure) { failures += failure.what(); });
  auto watch = desktop_->Loop().WatchReadable(data.reader(), [&] {
    char c;
    if (::read(data.reader(), &c, 1) != 1) return;
    if (c == '!') throw std::runtime_error("Read error (5), Input/output error");
    got += c;
  });
  data.Write("a!b");
  ASSERT_TRUE(WaitUntil([&] { return got == "ab"; })) << "got \"" << got << "\"";
  EXPECT_EQ(failures, "Read error (5), Input/output error");
  desktop_->Loop().SetFailureHandler(nullptr);
}

// The terminate request (a signal, or "Exit" from the menu) arrives through
// the loop; the boxes run loops of their own, at start-up before Run() too.
class QuitQtTest : public QtDesktopTest {
 protected:
  // Ends whatever a broken Quit() left running, so that the test fails
  // rather than hangs.
  void Rescue() {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) box->done(0);
    QCoreApplication::exit(0);
  }
  static bool BoxOpen() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    return box != nullptr && box->isVisible();
  }
};

TEST_F(QuitQtTest, QuitEndsTheOpenBoxAndRun) {
  bool box_returned = false;
  Script script;
  script.When("the box to open", BoxOpen, [&] { desktop_->Loop().Quit(); })
      .When(
          "Quit() to close the box", [] { return !BoxOpen(); }, [] {});
  script.Start([&] { Rescue(); });
  QTimer::singleShot(0, [&] {
    desktop_->Boxes().ShowInformation("A command's box, open when SIGTERM comes");
    box_returned = true;
  });

  EXPECT_TRUE(desktop_->Loop().Run().ok());

  EXPECT_TRUE(WaitUntil([&] { return script.finished(); }));
  EXPECT_TRUE(box_returned) << "Run() returned with the box's loop still open";
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(QuitQtTest, QuitDuringAStartUpBoxEndsItAndRunReturnsAtOnce) {
  Script script;
  script.When("the start-up box to open", BoxOpen, [&] { desktop_->Loop().Quit(); })
      .When(
          "Quit() to close the box", [] { return !BoxOpen(); }, [] {});
  script.Start([&] { Rescue(); });

  desktop_->Boxes().ShowError("Scrivlet", "The port cannot be opened");
  ASSERT_TRUE(WaitUntil([&] { return script.finished(); }));

  // Would wait for ever if the request had been lost before Run() started.
  bool rescued = false;
  QTimer::singleShot(5000, [&] {
    rescued = true;
    Rescue();
  });
  EXPECT_TRUE(desktop_->Loop().Run().ok());
  EXPECT_FALSE(rescued) << "Run() did not return after the earlier Quit()";
}

}  // namespace
}  // namespace scrivlet::test_support
