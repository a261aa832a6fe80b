#pragma once
// A deterministic corpus of settings files for comparing the two profile
// readers: the hand-written cases, a few valid files, and seeded mutations
// of those. The same seed gives the same files with any compiler, so the
// Linux and the Windows program can each build it and compare by index.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace scrivlet::test_support {

inline constexpr std::uint64_t kCorpusSeed = 0x5C12'7E1E'2026'0001;
inline constexpr int kCorpusMutants = 6000;

struct CorpusFile {
  std::string origin;  // which case, or which seed file and mutant
  std::string bytes;
};

std::vector<CorpusFile> BuildIniCorpus(std::uint64_t seed, int mutants);

// The corpus that the command line asks for: the arguments after the
// readings file are a seed and a number of mutants; without them, the defaults.
std::vector<CorpusFile> CorpusFromArguments(int argc, char** argv);

// The keys of section General that both readers are asked for.
const std::vector<std::string_view>& CorpusKeys();

std::uint64_t Fingerprint(std::string_view bytes);

// Bytes as a C string literal would show them.
std::string Printable(std::string_view bytes);

}  // namespace scrivlet::test_support
