#pragma once
// The system's reason for an errno, in one place: every sentence that names
// why a call failed takes its words from here. strerror_r, since threads of
// the program (the latest-line writer, the publisher) say reasons too.

#include <cstring>
#include <string>

#include "base/result.h"

namespace scrivlet {

// The errno `code` as text, ready to sit inside a sentence.
inline std::string SystemErrorText(int code) {
  char buffer[256];
  // The GNU form: returns the text, which may or may not be in `buffer`.
  return ::strerror_r(code, buffer, sizeof buffer);
}

// The errno `code` as an Error.
inline Error SystemError(int code) { return Error{SystemErrorText(code), code}; }

}  // namespace scrivlet
