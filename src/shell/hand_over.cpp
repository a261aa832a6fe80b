#include "shell/hand_over.h"

#include "base/ascii.h"

namespace scrivlet {
namespace {

bool NamesProgram(std::string_view text) {
  // Only a to z change case, as the comparison always did.
  for (std::size_t i = 0; i + 4 <= text.size(); ++i) {
    if (text[i] != '.') continue;
    if (AsciiEqualNoCase(text.substr(i + 1, 3), "EXE")) return true;
  }
  return false;
}

}  // namespace

std::string HandOverText(const std::vector<std::string>& parameters) {
  std::string text;
  for (const auto& parameter : parameters) {
    text += parameter;
    text += ' ';
    if (NamesProgram(text)) text.clear();
  }
  return text;
}

}  // namespace scrivlet
