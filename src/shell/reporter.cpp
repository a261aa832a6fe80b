#include "shell/reporter.h"

#include <cstdio>

#include "shell/desktop.h"
#include "shell/error_text.h"

namespace scrivlet {

void SayOnStderr(std::string_view title, std::string_view text) {
  std::string line;
  line.reserve(title.size() + 2 + text.size() + 1);
  line.append(title).append(": ").append(text);
  for (auto& ch : line) {
    if (ch == '\r' || ch == '\n') ch = ' ';
  }
  line.push_back('\n');
  // One write for the whole line, so that lines from two threads never mix.
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void Reporter::SayWithBox(const std::string& text) {
  SayOnStderr(title_, text);
  if (desktop_.Tray() == nullptr) return;
  Desktop& desktop = desktop_;
  desktop.Loop().Post(
      [&desktop, title = title_, text] { desktop.Boxes().ShowError(title, ErrorBoxText(text)); });
}

}  // namespace scrivlet
