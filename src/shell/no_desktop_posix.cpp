// No display: no icon, and every box is one line on stderr that counts as
// answered at once, so a service never waits for a click that cannot come.

#include <string>

#include "loop/poll_loop_linux.h"
#include "shell/desktop.h"
#include "shell/reporter.h"
#include "shell/termination_signals.h"

namespace scrivlet {
namespace {

// One box, one line.
void PrintBox(const std::string& caption, const std::string& text) { SayOnStderr(caption, text); }

class HeadlessDialogs final : public Dialogs {
 public:
  void ShowMessage(const std::string& caption, const std::string& text) override {
    PrintBox(caption, text);
  }
  void ShowInformation(const std::string& text) override { PrintBox("Information", text); }
  void ShowError(const std::string& caption, const std::string& text) override {
    PrintBox(caption, text);
  }
};

class NoDesktop final : public Desktop {
 public:
  NoDesktop() : loop_(MakePollLoop()) {}
  ~NoDesktop() override { signals_.reset(); }
  MainLoop& Loop() override { return *loop_; }
  Dialogs& Boxes() override { return dialogs_; }
  TrayHost* Tray() override { return nullptr; }
  void OpenForEditing(const std::string&) override {}
  void OnSessionEnd(std::function<void()>) override {}
  void OnSessionSave(std::function<void()>) override {}
  void OnCloseRequest(std::function<void()> handler) override {
    signals_.reset();
    close_request_ = std::move(handler);
    ArmSignals();
  }
  void OnLogRotation(std::function<void()> handler) override {
    log_rotation_ = std::move(handler);
    ArmSignals();
  }

 private:
  std::unique_ptr<DescriptorLoop> loop_;
  void ArmSignals() {
    signals_.reset();
    if (close_request_) {
      signals_ = std::make_unique<TerminationSignals>(*loop_, close_request_, log_rotation_);
    }
  }

  std::function<void()> close_request_;
  std::function<void()> log_rotation_;
  std::unique_ptr<TerminationSignals> signals_;
  HeadlessDialogs dialogs_;
};

}  // namespace

std::unique_ptr<Desktop> MakeNoDesktop() { return std::make_unique<NoDesktop>(); }

}  // namespace scrivlet
