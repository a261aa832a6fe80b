#include "loop/message_loop_win32.h"

#include <windows.h>

#include <deque>
#include <mutex>
#include <system_error>

#include "base/unique_handle_win32.h"

namespace scrivlet {
namespace {

constexpr UINT kHandOverMessage = WM_APP + 1;
constexpr const char* kWindowClass = "ScrivletHandOver";

class MessageLoop final : public EventLoop {
 public:
  MessageLoop() {
    WNDCLASSA window_class{};
    window_class.lpfnWndProc = &MessageLoop::WindowProcedure;
    window_class.hInstance = ::GetModuleHandleA(nullptr);
    window_class.lpszClassName = kWindowClass;
    ::RegisterClassA(&window_class);  // fails harmlessly when a second loop registers again
    // A message-only window: never shown, never enumerated, yet every loop
    // of the thread dispatches to it.
    window_ = ::CreateWindowExA(0, kWindowClass, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                window_class.hInstance, nullptr);
    if (window_ == nullptr) {
      throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(),
                              "CreateWindowEx");
    }
    ::SetWindowLongPtrA(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  }

  ~MessageLoop() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closed_ = true;
      handed_over_.clear();
    }
    ::DestroyWindow(window_);
  }

  // Ends on WM_QUIT, which the queue hands out only once every message ahead
  // of it has been handled.
  Status Run() override {
    if (quit_pending_) {
      DrainQuit();
      return {};
    }
    MSG message;
    for (;;) {
      const BOOL got = ::GetMessageA(&message, nullptr, 0, 0);
      if (got == 0) break;
      if (got < 0) {
        Error failed = LastWin32Error();
        failed.text = "GetMessage: " + failed.text;
        return failed;
      }
      ::TranslateMessage(&message);
      ::DispatchMessageA(&message);
    }
    quit_pending_ = false;
    return {};
  }

  void Quit() override {
    quit_pending_ = true;
    // A modal loop open now (a box, a menu) ends on it and posts it again
    // for the loop below it, down to ours.
    ::PostQuitMessage(0);
  }

  void Post(std::function<void()> work) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (closed_) return;
      handed_over_.push_back(std::move(work));
      if (wake_pending_) return;
      wake_pending_ = true;
    }
    ::PostMessageA(window_, kHandOverMessage, 0, 0);
  }

 private:
  static LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == kHandOverMessage) {
      auto* loop = reinterpret_cast<MessageLoop*>(::GetWindowLongPtrA(window, GWLP_USERDATA));
      if (loop != nullptr) loop->RunHandedOver();
      return 0;
    }
    return ::DefWindowProcA(window, message, wparam, lparam);
  }

  // One piece of work per message: when it opens a modal box, the box's
  // loop gets the next message for the rest, in order.
  void RunHandedOver() {
    std::function<void()> work;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (handed_over_.empty()) {
        wake_pending_ = false;
        return;
      }
      work = std::move(handed_over_.front());
      handed_over_.pop_front();
      if (handed_over_.empty()) {
        wake_pending_ = false;
      } else {
        ::PostMessageA(window_, kHandOverMessage, 0, 0);
      }
    }
    Dispatch(work);
  }

  // A quit asked for while no loop ran: the next Run returns at once and
  // takes the quit message out of the queue, so no later box sees it.
  void DrainQuit() {
    quit_pending_ = false;
    MSG message;
    while (::PeekMessageA(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
    }
  }

  HWND window_ = nullptr;
  bool quit_pending_ = false;
  std::mutex mutex_;
  std::deque<std::function<void()>> handed_over_;
  bool wake_pending_ = false;
  bool closed_ = false;
};

}  // namespace

std::unique_ptr<EventLoop> MakeMessageLoop() { return std::make_unique<MessageLoop>(); }

}  // namespace scrivlet
