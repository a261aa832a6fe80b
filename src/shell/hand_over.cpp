#include "shell/hand_over.h"

namespace scrivlet {
namespace {

bool NamesProgram(std::string_view text) {
  // Only a to z change case, as the comparison always did.
  for (std::size_t i = 0; i + 4 <= text.size(); ++i) {
    if (text[i] != '.') continue;
    auto upper = [](char c) {
      return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    };
    if (upper(text[i + 1]) == 'E' && upper(text[i + 2]) == 'X' && upper(text[i + 3]) == 'E') {
      return true;
    }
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
