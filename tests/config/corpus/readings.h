#pragma once
// One corpus file's readings: each corpus key through the platform's
// profile reader, written one file per line so the two programs can compare.

#include <cstdint>
#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace scrivlet::test_support {

using Readings = std::vector<std::optional<std::string>>;  // nothing: the key has no value

// Writes `bytes` as a file of its own in `dir` (the Windows reader caches
// files by name), reads every corpus key from it and removes it.
Readings ReadCorpusFile(const std::string& dir, std::size_t index, const std::string& bytes);

void WriteReadings(std::ostream& out, std::uint64_t fingerprint, const Readings& readings);
// False at the end of the input or on a malformed line.
bool ReadReadings(std::istream& in, std::uint64_t& fingerprint, Readings& readings);

}  // namespace scrivlet::test_support
