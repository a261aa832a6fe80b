#pragma once

#include <cstdint>
#include <string>

#include "capture/clock.h"
#include "capture/date_separators.h"

namespace scrivlet {

// CR LF "[yyyy/mm/dd hh:nn:ss.zzz count]" CR LF, with the user's separators.
// The time part is always there, midnight included, so every header has the
// same shape.
void FormatTimestampHeader(const DateTime& when, DateTimeSeparators separators, std::int64_t count,
                           std::string& out);

}  // namespace scrivlet
