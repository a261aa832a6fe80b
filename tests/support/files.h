#pragma once
// Whole files in and out, for tests that set up and check real files.

#include <string>
#include <string_view>

namespace scrivlet::test_support {

// The file's bytes; empty when it cannot be read.
std::string Slurp(const std::string& path);

// Creates the file or replaces what it holds; false when it could not be
// written.
bool WriteWholeFile(const std::string& path, std::string_view bytes);

}  // namespace scrivlet::test_support
