#pragma once

#include <string_view>

namespace scrivlet {

struct DateTimeSeparators {
  char date = '/';
  char time = ':';
};

// The user's regional date and time separators, each falling back to "/" or
// ":" when it is longer than one character or cannot be read.
DateTimeSeparators UserDateTimeSeparators();

// The single literal character that separates the fields of a strftime-style
// pattern such as "%d.%m.%Y"; `fallback` when the pattern has none, more than
// one kind, or a separator longer than one character.
char SeparatorOfPattern(std::string_view pattern, char fallback);

}  // namespace scrivlet
