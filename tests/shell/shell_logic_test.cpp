/*
 * Tests plain shell logic: the title and directory taken from an executable path, the text handed
 * over from parameters, the full stop an error box adds, and the tray component, driven through a
 * host that records each request it makes to the notification area.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/application_title.h"
#include "shell/error_text.h"
#include "shell/hand_over.h"
#include "shell/tray_icon.h"

namespace scrivlet {
namespace {

// The title is the file name up to its first dot, so ".hidden" gives "" and "My.Capture.bin" gives
// "My"; the directory keeps its trailing separator, and a bare drive "C:" counts as one.
TEST(ApplicationTitleTest, FromExecutableName) {
  const struct {
    const char* path;
    const char* title;
    const char* dir;
  } cases[] = {
      {"/usr/local/bin/scrivlet", "scrivlet", "/usr/local/bin/"},
      {"C:\\Tools\\SCRIVLET.EXE", "Scrivlet", "C:\\Tools\\"},
      {"/opt/My.Capture.bin", "My", "/opt/"},
      {"C:Scrivlet.exe", "Scrivlet", "C:"},
      {"/x/.hidden", "", "/x/"},
      {"bare", "bare", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ApplicationTitle(c.path), c.title) << c.path;
    EXPECT_EQ(DirectoryOf(c.path), c.dir) << c.path;
  }
}

// Only parameters after the last one ending in ".exe", compared without case, are kept, each
// followed by a space; a program name in last place leaves "".
TEST(HandOverTextTest, ParametersAfterTheLastProgramName) {
  const struct {
    std::vector<std::string> parameters;
    std::string text;
  } cases[] = {
      {{}, ""},
      {{"a", "b"}, "a b "},
      {{"C:\\x\\Prog.ExE", "b"}, "b "},
      {{"a", "tool.exe"}, ""},
      {{"with blank", "z"}, "with blank z "},
      {{"a.ex", "e"}, "a.ex e "},  // ".EX" then "E" is not ".EXE" across the space
      {{"x", "y.EXEcute", "z"}, "z "},
  };
  for (const auto& c : cases) EXPECT_EQ(HandOverText(c.parameters), c.text);
}

// The stop is added only when the last character sorts after '.', and empty text stays empty.
TEST(ErrorBoxTextTest, AddsFullStopAfterCharactersSortingAfterIt) {
  EXPECT_EQ(ErrorBoxText("Read error (5), Input/output error"),
            "Read error (5), Input/output error.");
  EXPECT_EQ(ErrorBoxText("Done."), "Done.");
  EXPECT_EQ(ErrorBoxText("What?"), "What?.");  // "?" sorts after "."
  EXPECT_EQ(ErrorBoxText("(x)"), "(x)");       // ")" sorts before "."
  EXPECT_EQ(ErrorBoxText(""), "");
}

// Records what the tray component asks of the notification area.
class RecordingTrayHost : public TrayHost {
 public:
  std::vector<std::string> calls;
  std::function<void(TrayMouse)> notify;
  void AddIcon(const std::string& tip, std::function<void(TrayMouse)> n) override {
    calls.push_back("add:" + tip);
    notify = std::move(n);
  }
  void RemoveIcon() override { calls.push_back("remove"); }
  void SetTip(const std::string& tip) override { calls.push_back("tip:" + tip); }
  void PopupAtCursor(const TPopupMenu& menu) override {
    calls.push_back("popup:" + std::to_string(menu.Items.size()));
  }
};

// The tip shown is cut from 70 to 63 characters; assigning Hint directly asks nothing of the host,
// so only add and remove are recorded.
TEST(TrayIconTest, IconLivesWithTheComponentAndTipIsCut) {
  RecordingTrayHost host;
  {
    TTarnTray tray(&host, std::string(70, 't'), "title");
    EXPECT_EQ(host.calls, std::vector<std::string>{"add:" + std::string(63, 't')});
    tray.Hint = "changed later";
  }
  EXPECT_EQ(host.calls.back(), "remove");
  EXPECT_EQ(host.calls.size(), 2u);
}

// The tip says when the port is away and when it is back.
TEST(TrayIconTest, SetHintChangesTheTipShownCutAsAtCreation) {
  RecordingTrayHost host;
  TTarnTray tray(&host, "tip", "title");
  tray.SetHint("tip - COM1 disconnected");
  // Cut as at creation: the host sees 63 characters while Hint keeps all 70.
  tray.SetHint(std::string(70, 'u'));
  EXPECT_EQ(host.calls, (std::vector<std::string>{"add:tip", "tip:tip - COM1 disconnected",
                                                  "tip:" + std::string(63, 'u')}));
  EXPECT_EQ(tray.Hint, std::string(70, 'u'));
  // Without a notification area there is nothing to change.
  TTarnTray headless(nullptr, "tip", "title");
  headless.SetHint("other");
  EXPECT_EQ(headless.Hint, "other");
}

TEST(TrayIconTest, EmptyHintTakesTheTitle) {
  RecordingTrayHost host;
  TTarnTray tray(&host, "", "scrivlet");
  EXPECT_EQ(tray.Hint, "scrivlet");
  EXPECT_EQ(host.calls.front(), "add:scrivlet");
  // SetVersion leaves Version() at "1.00".
  tray.SetVersion("2.00");
  EXPECT_EQ(tray.Version(), "1.00");
}

TEST(TrayIconTest, MouseEvents) {
  RecordingTrayHost host;
  TTarnTray tray(&host, "tip", "title");
  std::vector<std::string> ran;
  TPopupMenu menu;
  // A is not default; B is default but disabled; C is default and enabled.
  menu.Items = {{"A1", "A", false, true, [&] { ran.push_back("A"); }, nullptr},
                {"B1", "B", true, false, [&] { ran.push_back("B"); }, nullptr},
                {"C1", "C", true, true, [&] { ran.push_back("C"); }, nullptr}};
  tray.OnDblClick = [&](TTarnTray&) { ran.push_back("dbl"); };

  // Without PopupMenu set, the right button adds nothing to the calls after the first add.
  host.notify(TrayMouse::kRightButtonUp);  // no menu yet: nothing shows
  EXPECT_EQ(host.calls.size(), 1u);

  tray.PopupMenu = &menu;
  host.notify(TrayMouse::kRightButtonUp);
  EXPECT_EQ(host.calls.back(), "popup:3");
  host.notify(TrayMouse::kOther);
  // The first default item is disabled: it runs nothing, and the search
  // stops there; OnDblClick is still called.
  host.notify(TrayMouse::kLeftDoubleClick);
  EXPECT_EQ(ran, std::vector<std::string>{"dbl"});
  menu.Items[1].Default = false;
  // With B no longer default, C is the first default item and runs before OnDblClick.
  host.notify(TrayMouse::kLeftDoubleClick);
  EXPECT_EQ(ran, (std::vector<std::string>{"dbl", "C", "dbl"}));
}

// Passes when a message handled with no host returns without fault.
TEST(TrayIconTest, NoNotificationAreaIsNoError) {
  TTarnTray tray(nullptr, "tip", "title");
  tray.HandleIconMessage(TrayMouse::kRightButtonUp);
}

}  // namespace
}  // namespace scrivlet
