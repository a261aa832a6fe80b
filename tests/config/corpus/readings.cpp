/*
 * Turns one corpus file into one reading per corpus key, and carries readings between the two
 * programs as text lines. WriteReadings writes the file's fingerprint in hex, then for each key
 * either "-" for no value, or "+" followed by the value's bytes as two lowercase hex digits each.
 * ReadReadings parses such a line back. Hex keeps any byte, blanks and line ends included, inside
 * one blank-separated field.
 */
#include "config/corpus/readings.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "config/corpus/ini_corpus.h"
#include "config/profile_reader.h"

namespace scrivlet::test_support {
namespace {

// No corpus file can hold this value: its alphabet has no byte 1.
constexpr std::string_view kMissing = "\x01missing";

}  // namespace

Readings ReadCorpusFile(const std::string& dir, std::size_t index, const std::string& bytes) {
  const std::string path = dir + "c" + std::to_string(index) + ".ini";
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  const auto profile = OpenProfile(path).value;
  Readings readings;
  readings.reserve(CorpusKeys().size());
  for (const auto key : CorpusKeys()) {
    // The default kMissing marks a key with no value as an empty optional; any other value, even
    // an empty one, is kept as read.
    std::string value = profile->ReadString("General", key, kMissing);
    if (value == kMissing) {
      readings.emplace_back();
    } else {
      readings.emplace_back(std::move(value));
    }
  }
  // Under Wine every open scans the directory, so a full one slows the run.
  std::filesystem::remove(path);
  return readings;
}

void WriteReadings(std::ostream& out, std::uint64_t fingerprint, const Readings& readings) {
  static constexpr char kHex[] = "0123456789abcdef";
  // std::dec puts the stream back to decimal after the hex fingerprint.
  out << std::hex << fingerprint << std::dec;
  for (const auto& r : readings) {
    out << (r ? " +" : " -");
    if (!r) continue;
    for (const char ch : *r) {
      const auto byte = static_cast<unsigned char>(ch);
      out << kHex[byte >> 4] << kHex[byte & 15];
    }
  }
  out << '\n';
}

bool ReadReadings(std::istream& in, std::uint64_t& fingerprint, Readings& readings) {
  std::string line;
  if (!std::getline(in, line)) return false;
  std::istringstream fields(line);
  if (!(fields >> std::hex >> fingerprint)) return false;
  readings.clear();
  std::string field;
  while (fields >> field) {
    if (field == "-") {
      readings.emplace_back();
      continue;
    }
    // A "+" field has odd length, the sign plus two digits per byte; "+" alone is an empty value.
    if (field[0] != '+' || field.size() % 2 != 1) return false;
    std::string value;
    for (std::size_t i = 1; i < field.size(); i += 2) {
      value.push_back(static_cast<char>(std::stoi(field.substr(i, 2), nullptr, 16)));
    }
    readings.emplace_back(std::move(value));
  }
  // A line with too few or too many fields for the keys counts as malformed.
  return readings.size() == CorpusKeys().size();
}

}  // namespace scrivlet::test_support
