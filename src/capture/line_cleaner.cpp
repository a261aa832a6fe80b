/*
 * Cleans a captured line in one pass, copying kept bytes forward into the caller's reused buffer.
 */
#include "capture/line_cleaner.h"

namespace scrivlet {

void CleanLine(std::string_view line, std::string& out) {
  out.resize(line.size());
  std::size_t n = 0;
  for (const char ch : line) {
    const auto code = static_cast<unsigned char>(ch);
    if (code == 10) continue;
    out[n++] = code < 32 ? ' ' : ch;
  }
  // Cuts the slack left by removed LFs: "a\nb" keeps two bytes, "ab".
  out.resize(n);
}

}  // namespace scrivlet
