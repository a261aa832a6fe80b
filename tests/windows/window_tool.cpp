// A small Windows program through which the black-box test of Scrivlet.exe
// looks at and talks to the program's windows from inside the same Wine
// session: what the X server alone cannot tell (window classes, the text of
// a box) or do (send a window message).
//
//   window_tool close <class> [<title>]   posts WM_CLOSE to that window
//   window_tool query-end <class> <title> sends WM_QUERYENDSESSION, prints the answer
//   window_tool count <class> <title>     prints how many such windows exist
//   window_tool box <caption>             prints "<x> <y> <text>" for a visible
//                                         message box: the centre of its button
//                                         on the screen, then its message
//   window_tool child <class> <title> <id> prints "<left> <top> <right> <bottom> <text>"
//                                         of the child control <id> of that
//                                         visible window, on the screen
//   window_tool resources <exe>           prints the program's icon ("MAINICON
//                                         <w>x<h> <colours>") and version lines
// Exit code 0 when the window was found, 1 when not, 2 on bad usage.

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string TextOf(HWND window) {
  char text[1024] = {};
  ::GetWindowTextA(window, text, sizeof text);
  return text;
}

std::string ClassOf(HWND window) {
  char name[256] = {};
  ::GetClassNameA(window, name, sizeof name);
  return name;
}

struct Search {
  std::string window_class;
  std::string title;
  bool any_title = false;
  bool visible_only = false;
  int count = 0;
  HWND found = nullptr;
};

BOOL CALLBACK Match(HWND window, LPARAM lparam) {
  auto& s = *reinterpret_cast<Search*>(lparam);
  if (ClassOf(window) != s.window_class) return TRUE;
  if (!s.any_title && TextOf(window) != s.title) return TRUE;
  if (s.visible_only && !::IsWindowVisible(window)) return TRUE;
  ++s.count;
  s.found = window;
  return TRUE;
}

Search Find(const std::string& window_class, const char* title, bool visible_only) {
  Search s;
  s.window_class = window_class;
  s.any_title = title == nullptr;
  if (title != nullptr) s.title = title;
  s.visible_only = visible_only;
  ::EnumWindows(&Match, reinterpret_cast<LPARAM>(&s));
  return s;
}

int Box(const char* caption) {
  const Search s = Find("#32770", caption, true);
  if (s.found == nullptr) return 1;
  HWND button = ::FindWindowExA(s.found, nullptr, "Button", nullptr);
  HWND label = nullptr;
  // The message is the static control that holds text (the icon has none).
  for (HWND child = ::FindWindowExA(s.found, nullptr, "Static", nullptr); child != nullptr;
       child = ::FindWindowExA(s.found, child, "Static", nullptr)) {
    if (::GetWindowTextLengthA(child) > 0) label = child;
  }
  RECT r{};
  if (button == nullptr || !::GetWindowRect(button, &r)) return 1;
  std::string text = label != nullptr ? TextOf(label) : std::string();
  for (auto& ch : text) {
    if (ch == '\r') ch = '|';
    if (ch == '\n') ch = '~';
  }
  std::printf("%ld %ld %s\n", (r.left + r.right) / 2, (r.top + r.bottom) / 2, text.c_str());
  return 0;
}

#pragma pack(push, 2)
struct IconDirectoryEntry {  // one image of a group icon resource
  BYTE width, height, colours, reserved;
  WORD planes, bit_count;
  DWORD bytes;
  WORD id;
};
#pragma pack(pop)

int Resources(const char* exe) {
  HMODULE module =
      ::LoadLibraryExA(exe, nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (module == nullptr) return 1;
  int found = 1;
  if (HRSRC icon = ::FindResourceA(module, "MAINICON", MAKEINTRESOURCEA(14)); icon != nullptr) {
    const auto* group = static_cast<const WORD*>(::LockResource(::LoadResource(module, icon)));
    const WORD count = group[2];
    const auto* entries = reinterpret_cast<const IconDirectoryEntry*>(group + 3);
    for (WORD i = 0; i < count; ++i) {
      std::printf("MAINICON %ux%u %u\n", entries[i].width, entries[i].height, entries[i].colours);
    }
    found = 0;
  }
  ::FreeLibrary(module);
  DWORD ignored = 0;
  const DWORD size = ::GetFileVersionInfoSizeA(exe, &ignored);
  std::string data(size, '\0');
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  if (size > 0 && ::GetFileVersionInfoA(exe, 0, size, data.data()) &&
      ::VerQueryValueA(data.data(), "\\", reinterpret_cast<void**>(&fixed), &length)) {
    std::printf("version %lu.%lu\n", static_cast<unsigned long>(HIWORD(fixed->dwFileVersionMS)),
                static_cast<unsigned long>(LOWORD(fixed->dwFileVersionMS)));
  }
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "close") == 0) {
    const Search s = Find(argv[2], argc >= 4 ? argv[3] : nullptr, false);
    if (s.found == nullptr) return 1;
    ::PostMessageA(s.found, WM_CLOSE, 0, 0);
    return 0;
  }
  if (argc == 4 && std::strcmp(argv[1], "query-end") == 0) {
    const Search s = Find(argv[2], argv[3], false);
    if (s.found == nullptr) return 1;
    std::printf("%ld\n", static_cast<long>(::SendMessageA(s.found, WM_QUERYENDSESSION, 0, 0)));
    return 0;
  }
  if (argc == 4 && std::strcmp(argv[1], "count") == 0) {
    std::printf("%d\n", Find(argv[2], argv[3], false).count);
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "box") == 0) return Box(argv[2]);
  if (argc == 5 && std::strcmp(argv[1], "child") == 0) {
    const Search s = Find(argv[2], argv[3], true);
    HWND child = s.found != nullptr ? ::GetDlgItem(s.found, std::atoi(argv[4])) : nullptr;
    RECT r{};
    if (child == nullptr || !::GetWindowRect(child, &r)) return 1;
    std::printf("%ld %ld %ld %ld %s\n", r.left, r.top, r.right, r.bottom, TextOf(child).c_str());
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "resources") == 0) return Resources(argv[2]);
  std::fprintf(stderr, "usage: window_tool close|count|box ...\n");
  return 2;
}
