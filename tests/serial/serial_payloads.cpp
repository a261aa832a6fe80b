/*
 * Builds byte payloads for a port and describes where a received string first departs from the
 * expected one, without touching any device or platform call.
 */
#include "serial_payloads.h"

#include <random>
#include <sstream>

namespace scrivlet::test_support {

std::string AllByteValues(int rounds) {
  std::string bytes;
  for (int r = 0; r < rounds; ++r) {
    for (int v = 0; v < 256; ++v) bytes.push_back(static_cast<char>(v));
  }
  return bytes;
}

std::string RandomBytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  // Only the low eight bits of each draw are kept; the standard engine gives the same sequence for
  // one seed everywhere, so a failing payload can be rebuilt.
  for (auto& c : bytes) c = static_cast<char>(random() & 0xFF);
  return bytes;
}

std::string FirstDifference(std::string_view expected, std::string_view actual) {
  std::size_t at = 0;
  while (at < expected.size() && at < actual.size() && expected[at] == actual[at]) ++at;
  // When one string is a prefix of the other, `at` stops at the shorter size and no byte pair is
  // shown: "abc" against "ab" gives "at byte 2 of 3 expected, 2 received".
  if (at == expected.size() && at == actual.size()) return "none";
  std::ostringstream text;
  text << "at byte " << at << " of " << expected.size() << " expected, " << actual.size()
       << " received";
  if (at < expected.size() && at < actual.size()) {
    // Masking with 0xFF turns a negative char such as 0x80 into 128, not a sign-extended value.
    text << " (expected 0x" << std::hex << (static_cast<unsigned>(expected[at]) & 0xFF)
         << ", got 0x" << (static_cast<unsigned>(actual[at]) & 0xFF) << ")";
  }
  return text.str();
}

}  // namespace scrivlet::test_support
