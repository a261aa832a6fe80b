// The status window on Win32: static controls for the facts, the newest
// value and the statistics, a read-only edit control for the newest lines,
// and the plot painted with GDI into a memory bitmap, so it does not flicker.

#include "shell/status_window_win32.h"

#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace scrivlet {
namespace {

constexpr const char* kWindowClass = "ScrivletStatus";
constexpr UINT_PTR kRefreshTimer = 1;
constexpr UINT kRefreshMilliseconds = 250;
// Child control ids, which WM_COMMAND and WM_CTLCOLORSTATIC read back: fact i's value has 200 + i,
// so a click on a value is told apart by its id alone.
constexpr int kNewestId = 101;
constexpr int kStatsId = 102;
constexpr int kLinesId = 103;
constexpr int kFirstFactId = 200;  // a fact's value; its label is +100
constexpr int kMargin = 10;
constexpr int kFactHeight = 18;
constexpr int kLabelWidth = 110;
constexpr int kNewestHeight = 44;
constexpr int kStatsHeight = 20;

// "%g" with six digits, for the plot's scale.
std::string ScaleText(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", value);
  return text;
}

// One window made on the first Show and afterwards only hidden and shown again; its window
// procedure finds the object through the window's user data, and timer ticks, clicks and closing
// go through the event loop's Dispatch.
class Win32StatusWindow final : public StatusWindow {
 public:
  Win32StatusWindow(EventLoop& loop, std::string title)
      : loop_(loop), title_(std::move(title) + " status") {}

  // DestroyWindow takes the child controls with it; the fonts are deleted only afterwards, since
  // the controls hold them until then.
  ~Win32StatusWindow() override {
    if (window_ != nullptr) ::DestroyWindow(window_);
    for (HFONT font : {large_font_, fixed_font_, link_font_}) {
      if (font != nullptr) ::DeleteObject(font);
    }
  }

  void Show(std::function<StatusPicture()> picture, std::function<void()> closed) override {
    picture_ = std::move(picture);
    closed_ = std::move(closed);
    // When the window cannot be made, the callbacks stay stored but nothing shows and no timer
    // runs.
    if (window_ == nullptr && !Make()) return;
    // The first picture is drawn before showing; SetTimer with the same id replaces a running
    // timer, so calling Show again never adds a second one.
    Refresh();
    ::SetTimer(window_, kRefreshTimer, kRefreshMilliseconds, nullptr);
    ::ShowWindow(window_, ::IsIconic(window_) ? SW_RESTORE : SW_SHOW);
    ::SetForegroundWindow(window_);
    ::BringWindowToTop(window_);
  }

  // Hides instead of destroying, so the next Show reuses the window; `closed` is dropped without
  // running.
  void Close() override {
    if (window_ == nullptr) return;
    ::KillTimer(window_, kRefreshTimer);
    ::ShowWindow(window_, SW_HIDE);
    picture_ = nullptr;
    closed_ = nullptr;
  }

 private:
  // Registers the class, creates the window and its fixed controls and fonts. The object pointer
  // goes into the user data only after CreateWindowExA returns, so messages sent during creation
  // go to DefWindowProcA; hence the explicit Layout at the end.
  bool Make() {
    HINSTANCE instance = ::GetModuleHandleA(nullptr);
    WNDCLASSA description{};
    description.lpfnWndProc = &Win32StatusWindow::WindowProcedure;
    description.hInstance = instance;
    description.hIcon = ::LoadIconA(instance, "MAINICON");
    description.hCursor = ::LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
    description.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    description.lpszClassName = kWindowClass;
    ::RegisterClassA(&description);  // fails harmlessly when registered before
    window_ = ::CreateWindowExA(0, kWindowClass, title_.c_str(), WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                CW_USEDEFAULT, 640, 700, nullptr, nullptr, instance, nullptr);
    if (window_ == nullptr) return false;
    ::SetWindowLongPtrA(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));

    HFONT gui = static_cast<HFONT>(::GetStockObject(DEFAULT_GUI_FONT));
    large_font_ = ::CreateFontA(-36, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                                OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                                DEFAULT_PITCH | FF_SWISS, "Arial");
    fixed_font_ = ::CreateFontA(-13, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                                OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                                FIXED_PITCH | FF_MODERN, "Courier New");
    LOGFONTA link{};
    ::GetObjectA(gui, sizeof link, &link);
    link.lfUnderline = TRUE;
    link_font_ = ::CreateFontIndirectA(&link);

    newest_ = Child("STATIC", SS_CENTER, kNewestId, large_font_);
    stats_ = Child("STATIC", SS_CENTER, kStatsId, gui);
    lines_ = Child("EDIT", ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | WS_VSCROLL | WS_BORDER,
                   kLinesId, fixed_font_);
    Layout();
    return true;
  }

  // Made with no size, for Layout to place; the id travels as the HMENU argument, as Win32 does
  // for child windows.
  HWND Child(const char* window_class, DWORD style, int id, HFONT font) {
    HWND child = ::CreateWindowExA(0, window_class, "", WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0,
                                   window_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                   ::GetModuleHandleA(nullptr), nullptr);
    if (child != nullptr && font != nullptr) {
      ::SendMessageA(child, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    }
    return child;
  }

  // Reads the current text back and sets it only when it differs, so unchanged controls are not
  // redrawn every quarter second; a text of 4096 characters or more never matches and is set each
  // time.
  static void SetText(HWND control, const std::string& text) {
    if (control == nullptr) return;
    char shown[4096] = {};
    ::GetWindowTextA(control, shown, sizeof shown);
    if (text != shown) ::SetWindowTextA(control, text.c_str());
  }

  // Where everything goes for the window's size now.
  void Layout() {
    RECT client{};
    ::GetClientRect(window_, &client);
    const int width = client.right - kMargin * 2;
    int y = kMargin;
    for (std::size_t i = 0; i < facts_.size(); ++i) {
      ::MoveWindow(facts_[i].first, kMargin, y, kLabelWidth, kFactHeight, TRUE);
      ::MoveWindow(facts_[i].second, kMargin + kLabelWidth + 6, y, width - kLabelWidth - 6,
                   kFactHeight, TRUE);
      y += kFactHeight;
    }
    y += 4;
    ::MoveWindow(newest_, kMargin, y, width, kNewestHeight, TRUE);
    y += kNewestHeight;
    ::MoveWindow(stats_, kMargin, y, width, kStatsHeight, TRUE);
    y += kStatsHeight + 4;
    const int rest = client.bottom - y - kMargin;
    plot_ = RECT{kMargin, y, kMargin + width, y + rest / 2};
    ::MoveWindow(lines_, kMargin, plot_.bottom + 6, width,
                 client.bottom - plot_.bottom - 6 - kMargin, TRUE);
    ::InvalidateRect(window_, &plot_, FALSE);
  }

  // Asks for a new picture and keeps it in picture_now_, which painting, folder clicks and link
  // colouring read until the next refresh. The plot is invalidated without erasing, since
  // PaintPlot covers all of it.
  void Refresh() {
    if (!picture_ || window_ == nullptr) return;
    picture_now_ = picture_();
    const std::size_t had = facts_.size();
    // Fact controls are only ever added; the layout is redone only when their count grew, and rows
    // beyond the current facts are blanked.
    while (facts_.size() < picture_now_.facts.size()) {
      const int id = kFirstFactId + static_cast<int>(facts_.size());
      HFONT gui = static_cast<HFONT>(::GetStockObject(DEFAULT_GUI_FONT));
      HWND label = Child("STATIC", SS_RIGHT, id + 100, gui);
      HWND value = Child("STATIC", SS_LEFT | SS_NOTIFY | SS_ENDELLIPSIS, id, gui);
      facts_.emplace_back(label, value);
    }
    if (facts_.size() != had) Layout();
    for (std::size_t i = 0; i < facts_.size(); ++i) {
      const bool present = i < picture_now_.facts.size();
      const StatusPicture::Fact* fact = present ? &picture_now_.facts[i] : nullptr;
      SetText(facts_[i].first, fact ? fact->label + ":" : std::string());
      // Below this the value's font follows the picture: the underlined link font when the fact
      // has a folder, the GUI font otherwise.
      SetText(facts_[i].second, fact ? fact->value : std::string());
      ::SendMessageA(facts_[i].second, WM_SETFONT,
                     reinterpret_cast<WPARAM>(fact && !fact->folder.empty()
                                                  ? link_font_
                                                  : ::GetStockObject(DEFAULT_GUI_FONT)),
                     FALSE);
    }
    SetText(newest_, picture_now_.newest);
    SetText(stats_, picture_now_.stats);
    std::string lines;
    for (const std::string& line : picture_now_.lines) lines += line + "\r\n";
    // Replaced only on a change, since resetting the text moves the view to the top; scrolling
    // down by the line count then brings the newest line into view.
    if (lines != shown_lines_) {
      shown_lines_ = lines;
      ::SetWindowTextA(lines_, lines.c_str());
      // The newest line in view.
      ::SendMessageA(lines_, EM_LINESCROLL, 0, static_cast<LPARAM>(picture_now_.lines.size()));
    }
    ::InvalidateRect(window_, &plot_, FALSE);
  }

  // Draws into a memory bitmap of the plot's size and copies it to the window in one BitBlt, so
  // the area never shows half drawn; it is not erased first because this copy covers it all.
  void PaintPlot(HDC target) {
    const int width = plot_.right - plot_.left;
    const int height = plot_.bottom - plot_.top;
    if (width <= 0 || height <= 0) return;
    // Every pen, brush, font and bitmap selected here is selected out again before it is deleted,
    // as GDI needs; the DC is deleted last.
    HDC dc = ::CreateCompatibleDC(target);
    HBITMAP bitmap = ::CreateCompatibleBitmap(target, width, height);
    HGDIOBJ old_bitmap = ::SelectObject(dc, bitmap);
    HGDIOBJ old_font = ::SelectObject(dc, ::GetStockObject(DEFAULT_GUI_FONT));
    RECT all{0, 0, width, height};
    ::FillRect(dc, &all, static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH)));
    ::SetBkMode(dc, TRANSPARENT);

    TEXTMETRICA metrics{};
    ::GetTextMetricsA(dc, &metrics);
    const int text_height = metrics.tmHeight;
    // A fixed 70 pixels for the scale text on the left; the area leaves one text row plus 8 pixels
    // below it for the time labels.
    const int left = 70;
    RECT area{left, 6, width - 8, height - text_height - 8};
    HPEN frame = ::CreatePen(PS_SOLID, 1, RGB(0xb0, 0xb0, 0xb0));
    HGDIOBJ old_pen = ::SelectObject(dc, frame);
    HGDIOBJ old_brush = ::SelectObject(dc, ::GetStockObject(NULL_BRUSH));
    ::Rectangle(dc, area.left, area.top, area.right, area.bottom);
    ::SetTextColor(dc, RGB(0x60, 0x60, 0x60));
    RECT under{area.left, area.bottom + 3, area.right, height};
    ::DrawTextA(dc, picture_now_.window_label.c_str(), -1, &under, DT_LEFT | DT_SINGLELINE);
    ::DrawTextA(dc, "now", -1, &under, DT_RIGHT | DT_SINGLELINE);

    const std::vector<StatusPicture::Bar>& bars = picture_now_.bars;
    // A window of zero or less counts as 600 seconds, so x() never divides by zero; PlotRangeOf
    // always returns high above low, so y() never does either.
    const double span = picture_now_.window_seconds > 0 ? picture_now_.window_seconds : 600;
    if (!bars.empty() && area.right - area.left > 2 && area.bottom - area.top > 2) {
      const auto [low, high] = PlotRangeOf(bars);
      RECT top_label{0, area.top, left - 6, area.top + text_height};
      ::DrawTextA(dc, ScaleText(high).c_str(), -1, &top_label, DT_RIGHT | DT_SINGLELINE);
      RECT bottom_label{0, area.bottom - text_height, left - 6, area.bottom};
      ::DrawTextA(dc, ScaleText(low).c_str(), -1, &bottom_label, DT_RIGHT | DT_SINGLELINE);
      // Mapped inside the frame: now is area.right - 1 and the window's start area.left + 1; with
      // an area from 70 to 600 and 600 seconds, 300 seconds ago is at 335.
      const auto x = [&](double seconds_ago) {
        return static_cast<int>(
            std::lround(area.right - 1 - seconds_ago / span * (area.right - area.left - 2)));
      };
      // Highest value at area.top + 1, lowest at area.bottom - 1, as screen y grows downward.
      const auto y = [&](double value) {
        return static_cast<int>(std::lround(
            area.bottom - 1 - (value - low) / (high - low) * (area.bottom - area.top - 2)));
      };
      HPEN range = ::CreatePen(PS_SOLID, 2, RGB(0x90, 0xb8, 0xe8));
      ::SelectObject(dc, range);
      for (const StatusPicture::Bar& bar : bars) {
        if (bar.max <= bar.min) continue;
        ::MoveToEx(dc, x(bar.seconds_ago), y(bar.min), nullptr);
        ::LineTo(dc, x(bar.seconds_ago), y(bar.max));
      }
      HPEN trace = ::CreatePen(PS_SOLID, 2, RGB(0x10, 0x50, 0xb0));
      ::SelectObject(dc, trace);
      ::MoveToEx(dc, x(bars.front().seconds_ago), y(bars.front().last), nullptr);
      for (const StatusPicture::Bar& bar : bars) ::LineTo(dc, x(bar.seconds_ago), y(bar.last));
      const int end_x = x(bars.back().seconds_ago);
      const int end_y = y(bars.back().last);
      // A 7 by 7 dot round the newest last value, since Ellipse leaves out its right and bottom
      // edges; the dot, trace and range objects are selected out before they are deleted.
      HBRUSH dot = ::CreateSolidBrush(RGB(0x10, 0x50, 0xb0));
      ::SelectObject(dc, dot);
      ::Ellipse(dc, end_x - 3, end_y - 3, end_x + 4, end_y + 4);
      ::SelectObject(dc, old_brush);
      ::SelectObject(dc, frame);
      ::DeleteObject(dot);
      ::DeleteObject(trace);
      ::DeleteObject(range);
    }
    ::BitBlt(target, plot_.left, plot_.top, width, height, dc, 0, 0, SRCCOPY);
    ::SelectObject(dc, old_brush);
    ::SelectObject(dc, old_pen);
    ::SelectObject(dc, old_font);
    ::SelectObject(dc, old_bitmap);
    ::DeleteObject(frame);
    ::DeleteObject(bitmap);
    ::DeleteDC(dc);
  }

  // The user closed it: capture goes on; the window waits hidden for the
  // next "Status...".
  void UserClosed() {
    ::KillTimer(window_, kRefreshTimer);
    ::ShowWindow(window_, SW_HIDE);
    // `closed` is moved out before clearing: the callback may call Show again, and its new
    // callbacks would otherwise be erased.
    std::function<void()> closed = std::move(closed_);
    picture_ = nullptr;
    closed_ = nullptr;
    if (closed) closed();
  }

  // Fact i's value has id 200 + i; an index past the current facts, or a fact without a folder,
  // does nothing.
  void OpenFolder(int id) {
    const std::size_t index = static_cast<std::size_t>(id - kFirstFactId);
    if (index >= picture_now_.facts.size() || picture_now_.facts[index].folder.empty()) return;
    ::ShellExecuteA(window_, "open", picture_now_.facts[index].folder.c_str(), nullptr, nullptr,
                    SW_SHOWNORMAL);
  }

  LRESULT Handle(UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
      case WM_TIMER:
        if (wparam == kRefreshTimer) loop_.Dispatch([this] { Refresh(); });
        return 0;
      case WM_SIZE:
        Layout();
        return 0;
      case WM_PAINT: {
        PAINTSTRUCT paint{};
        HDC dc = ::BeginPaint(window_, &paint);
        PaintPlot(dc);
        ::EndPaint(window_, &paint);
        return 0;
      }
      case WM_COMMAND: {
        const int id = LOWORD(wparam);
        // Values carry SS_NOTIFY, so a click arrives as STN_CLICKED; the range check leaves out
        // the labels, whose ids start at 300.
        if (HIWORD(wparam) == STN_CLICKED && id >= kFirstFactId && id < kFirstFactId + 100) {
          loop_.Dispatch([this, id] { OpenFolder(id); });
        }
        return 0;
      }
      case WM_CTLCOLORSTATIC: {
        // The files' values read as links.
        HWND control = reinterpret_cast<HWND>(lparam);
        const int id = ::GetDlgCtrlID(control);
        const std::size_t index = static_cast<std::size_t>(id - kFirstFactId);
        HDC dc = reinterpret_cast<HDC>(wparam);
        ::SetBkMode(dc, TRANSPARENT);
        if (id >= kFirstFactId && index < picture_now_.facts.size() &&
            !picture_now_.facts[index].folder.empty()) {
          ::SetTextColor(dc, RGB(0x00, 0x33, 0xcc));
        }
        // The read-only edit control asks for its colours through this message too and gets white;
        // every other static gets the dialog face colour.
        if (control == lines_) return reinterpret_cast<LRESULT>(::GetStockObject(WHITE_BRUSH));
        return reinterpret_cast<LRESULT>(::GetSysColorBrush(COLOR_BTNFACE));
      }
      // Returning 0 without DefWindowProcA keeps the window from being destroyed; UserClosed only
      // hides it.
      case WM_CLOSE:
        loop_.Dispatch([this] { UserClosed(); });
        return 0;
      default:
        return ::DefWindowProcA(window_, message, wparam, lparam);
    }
  }

  static LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* self = reinterpret_cast<Win32StatusWindow*>(::GetWindowLongPtrA(window, GWLP_USERDATA));
    // Messages that arrive before the user data is set, or for a window that is not this object's,
    // go to the default procedure.
    if (self == nullptr || self->window_ != window) {
      return ::DefWindowProcA(window, message, wparam, lparam);
    }
    return self->Handle(message, wparam, lparam);
  }

  EventLoop& loop_;
  std::string title_;
  std::function<StatusPicture()> picture_;
  std::function<void()> closed_;
  StatusPicture picture_now_;
  HWND window_ = nullptr;
  HWND newest_ = nullptr;
  HWND stats_ = nullptr;
  HWND lines_ = nullptr;
  std::vector<std::pair<HWND, HWND>> facts_;
  RECT plot_{};
  std::string shown_lines_;
  HFONT large_font_ = nullptr;
  HFONT fixed_font_ = nullptr;
  HFONT link_font_ = nullptr;
};

}  // namespace

std::unique_ptr<StatusWindow> MakeWin32StatusWindow(EventLoop& loop, const std::string& title) {
  return std::make_unique<Win32StatusWindow>(loop, title);
}

}  // namespace scrivlet
