/*
 * Reads and writes whole files in binary, so bytes pass unchanged. A file that cannot be opened
 * reads as empty.
 */
#include "support/files.h"

#include <fstream>
#include <sstream>

namespace scrivlet::test_support {

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool WriteWholeFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  // close() flushes first, so a failed flush also makes the result false.
  return static_cast<bool>(out);
}

}  // namespace scrivlet::test_support
