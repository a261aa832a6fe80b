#include <langinfo.h>
#include <locale.h>

#include "capture/date_separators.h"

namespace scrivlet {

DateTimeSeparators UserDateTimeSeparators() {
  // The user's LC_TIME, read without changing the process's own locale.
  DateTimeSeparators result;
  locale_t user = ::newlocale(LC_TIME_MASK, "", static_cast<locale_t>(0));
  if (user == static_cast<locale_t>(0)) return result;
  result.date = SeparatorOfPattern(::nl_langinfo_l(D_FMT, user), '/');
  result.time = SeparatorOfPattern(::nl_langinfo_l(T_FMT, user), ':');
  ::freelocale(user);
  return result;
}

}  // namespace scrivlet
