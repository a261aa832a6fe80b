#pragma once
// What ends a line of received text. The settings file names it and the
// capture engine applies it; both see it here, so it is declared once.

namespace scrivlet {

enum class LineEnd {
  kCR,   // CR ends a line; an LF is part of the text (and cleaned out of it)
  kLF,   // LF ends a line; a CR is part of the text
  kAny,  // CR, LF or CR LF each end one line
};

}  // namespace scrivlet
