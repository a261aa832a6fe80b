#include <windows.h>

#include "capture/date_separators.h"

namespace scrivlet {
namespace {

// Room for one character and its terminator: a longer separator makes the
// query fail, and the fallback stands in.
char QuerySeparator(LCTYPE what, char fallback) {
  char text[2] = {0, 0};
  if (::GetLocaleInfoA(LOCALE_USER_DEFAULT, what, text, sizeof text) == 0 || text[0] == 0) {
    return fallback;
  }
  return text[0];
}

}  // namespace

DateTimeSeparators UserDateTimeSeparators() {
  DateTimeSeparators result;
  result.date = QuerySeparator(LOCALE_SDATE, '/');
  result.time = QuerySeparator(LOCALE_STIME, ':');
  return result;
}

}  // namespace scrivlet
