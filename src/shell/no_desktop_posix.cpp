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
  ~NoDesktop() override { signals_.Reset(); }
  MainLoop& Loop() override { return *loop_; }
  Dialogs& Boxes() override { return dialogs_; }
  TrayHost* Tray() override { return nullptr; }
  scrivlet::Status OpenForEditing(const std::string&) override { return {}; }
  void OnSessionEnd(std::function<void()>) override {}
  void OnSessionSave(std::function<void()>) override {}
  void OnCloseRequest(std::function<void()> handler) override {
    signals_.OnClose(std::move(handler));
  }
  void OnLogRotation(std::function<void()> handler) override {
    signals_.OnLogRotation(std::move(handler));
  }

 private:
  std::unique_ptr<DescriptorLoop> loop_;
  SignalRequests signals_{*loop_};
  HeadlessDialogs dialogs_;
};

}  // namespace

std::unique_ptr<Desktop> MakeNoDesktop() { return std::make_unique<NoDesktop>(); }

}  // namespace scrivlet
