// The Windows desktop's pieces in-process: the message loop with its
// hand-over from other threads, modal boxes inside it, and the tray icon's
// notification window.

#include <windows.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "loop/message_loop_win32.h"
#include "shell/desktop.h"
#include "shell/tray_host_win32.h"

namespace scrivlet {
namespace {

TEST(MessageLoopTest, WorkFromOtherThreadsRunsInOrderOnTheMainThread) {
  auto loop = MakeMessageLoop();
  const DWORD main_thread = ::GetCurrentThreadId();
  std::vector<int> order;
  bool all_on_main = true;
  std::thread producer([&] {
    for (int i = 0; i < 500; ++i) {
      loop->Post([&, i] {
        order.push_back(i);
        all_on_main = all_on_main && ::GetCurrentThreadId() == main_thread;
        if (i == 499) loop->Quit();
      });
    }
  });
  EXPECT_TRUE(loop->Run().ok());
  producer.join();
  ASSERT_EQ(order.size(), 500u);
  for (int i = 0; i < 500; ++i) EXPECT_EQ(order[i], i);
  EXPECT_TRUE(all_on_main);
}

TEST(MessageLoopTest, AFailureGoesToTheHandlerAndTheLoopGoesOn) {
  auto loop = MakeMessageLoop();
  std::string reported;
  loop->SetFailureHandler([&](const std::exception& failure) { reported = failure.what(); });
  loop->Post([] { throw std::runtime_error("Read error (5), Access denied"); });
  loop->Post([&] { loop->Quit(); });
  EXPECT_TRUE(loop->Run().ok());
  EXPECT_EQ(reported, "Read error (5), Access denied");
}

// A box runs a loop of its own: handed-over work goes on running while it
// is open, and the terminate request closes it as if cancelled.
TEST(MessageLoopTest, BoxesServeHandedOverWorkAndEndOnQuit) {
  auto desktop = MakeWin32Desktop("scrivlet-test");
  EventLoop& loop = desktop->Loop();
  std::atomic<int> served{0};
  std::thread other([&] {
    ::Sleep(300);
    for (int i = 0; i < 3; ++i) loop.Post([&] { ++served; });
    ::Sleep(300);
    loop.Post([&] { loop.Quit(); });
  });
  desktop->Boxes().ShowInformation("waiting for a quit");  // returns only when ended
  other.join();
  EXPECT_EQ(served.load(), 3);
  // The quit that ended the box ends the next loop at once, not a later box.
  EXPECT_TRUE(loop.Run().ok());
}

HWND NotifyWindowOfThisProcess() {
  struct Search {
    HWND found = nullptr;
  } s;
  ::EnumWindows(
      [](HWND window, LPARAM lparam) -> BOOL {
        char name[64] = {};
        DWORD process = 0;
        ::GetWindowThreadProcessId(window, &process);
        ::GetClassNameA(window, name, sizeof name);
        if (process == ::GetCurrentProcessId() && std::string(name) == "TTarnTrayWindow") {
          reinterpret_cast<Search*>(lparam)->found = window;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&s));
  return s.found;
}

TEST(TrayHostTest, OnlyDoubleClickAndRightButtonReleaseReachTheComponent) {
  auto loop = MakeMessageLoop();
  auto host = MakeWin32TrayHost(*loop);
  std::vector<TrayMouse> seen;
  host->AddIcon("Scrivlet v. 0.9", [&](TrayMouse mouse) { seen.push_back(mouse); });
  HWND window = NotifyWindowOfThisProcess();
  ASSERT_NE(window, nullptr);
  constexpr UINT kNotify = 1025;
  for (const UINT mouse : {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_RBUTTONDOWN, WM_MOUSEMOVE, WM_MBUTTONUP,
                           WM_LBUTTONDBLCLK, WM_RBUTTONUP}) {
    EXPECT_EQ(::SendMessageA(window, kNotify, 57051, mouse), 0);
  }
  EXPECT_EQ(seen, (std::vector<TrayMouse>{TrayMouse::kLeftDoubleClick, TrayMouse::kRightButtonUp}));
  // Other messages get the default handling.
  EXPECT_EQ(::SendMessageA(window, WM_USER + 2, 0, 0), 0);
  host->RemoveIcon();
}

TEST(TrayHostTest, TheRecordIsTheFirstAnsiForm) {
  // 88 bytes on 32-bit Windows; the same fields with 64-bit handles here.
  EXPECT_EQ(NOTIFYICONDATAA_V1_SIZE, sizeof(void*) == 4 ? 88u : 104u);
}

}  // namespace
}  // namespace scrivlet
