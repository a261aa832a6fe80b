#include "capture/date_separators.h"

#include <string>
#include <vector>

namespace scrivlet {

char SeparatorOfPattern(std::string_view pattern, char fallback) {
  // Split the pattern into conversions and the literal runs between them.
  std::vector<std::string> between;
  std::vector<bool> next_to_am_pm;
  std::string literal;
  bool seen_conversion = false;
  bool previous_am_pm = false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%') {
      literal.push_back(pattern[i]);
      continue;
    }
    ++i;
    while (i < pattern.size() &&
           std::string_view("EO_-0^#").find(pattern[i]) != std::string_view::npos)
      ++i;
    if (i >= pattern.size()) return fallback;
    if (pattern[i] == '%') {
      literal.push_back('%');
      continue;
    }
    const bool am_pm = pattern[i] == 'p' || pattern[i] == 'P';
    if (seen_conversion) {
      between.push_back(literal);
      next_to_am_pm.push_back(am_pm || previous_am_pm);
    }
    literal.clear();
    seen_conversion = true;
    previous_am_pm = am_pm;
  }
  // The separator is what stands between the numeric fields; the blank before
  // an AM/PM marker is not one.
  char found = 0;
  for (std::size_t k = 0; k < between.size(); ++k) {
    if (next_to_am_pm[k]) continue;
    if (between[k].size() != 1) return fallback;
    if (found != 0 && found != between[k][0]) return fallback;
    found = between[k][0];
  }
  return found != 0 ? found : fallback;
}

}  // namespace scrivlet
