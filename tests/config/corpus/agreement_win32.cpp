// Reads the generated corpus through the system's profile functions and
// compares every key with the Linux reader's readings of the same files.
// The one difference allowed is the non-ASCII conversion: in a UTF-8 or
// UTF-16 file the system converts text to its ANSI code page, where Linux
// keeps UTF-8.

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iostream>

#include "config/corpus/ini_corpus.h"
#include "config/corpus/readings.h"
#include "config/profile_reader.h"
#include "support/temp_dir.h"

namespace scrivlet::test_support {
namespace {

// The system's own reading of `utf8` in a UTF-8 file: its conversion of
// non-ASCII text, also for text that came from a UTF-16 file. The quotes keep
// blanks at either end. (MultiByteToWideChar differs from the profile
// functions on broken UTF-8, so it cannot stand in.)
std::string SystemConversion(const std::string& dir, const std::string& utf8) {
  static int files = 0;
  const std::string path = dir + "convert" + std::to_string(files++) + ".ini";
  std::ofstream(path, std::ios::binary) << "\xEF\xBB\xBF[General]\r\nV=\"" << utf8 << "\"\r\n";
  const std::string ansi = OpenProfile(path).value->ReadString("General", "V", "");
  std::filesystem::remove(path);
  return ansi;
}

bool IsUnicodeFile(std::string_view bytes) {
  return bytes.starts_with("\xEF\xBB\xBF") || bytes.starts_with("\xFF\xFE") ||
         bytes.starts_with("\xFE\xFF");
}

bool IsAscii(std::string_view text) {
  for (const char ch : text) {
    if (static_cast<unsigned char>(ch) >= 0x80) return false;
  }
  return true;
}

bool ConvertedAlike(const std::string& dir, std::string_view file,
                    const std::optional<std::string>& linux_value,
                    const std::optional<std::string>& windows_value) {
  return linux_value && windows_value && IsUnicodeFile(file) && !IsAscii(*linux_value) &&
         SystemConversion(dir, *linux_value) == *windows_value;
}

std::string Show(const std::optional<std::string>& value) {
  if (!value) return "(no value)";
  std::string shown(1, '"');
  shown.append(Printable(*value)).push_back('"');
  return shown;
}

struct Divergence {
  std::size_t index;
  Readings linux_readings, windows_readings;
};

void Report(const CorpusFile& file, const Divergence& d) {
  std::cout << "smallest diverging file: " << file.origin << ", " << file.bytes.size()
            << " bytes\n  \"" << Printable(file.bytes) << "\"\n";
  for (std::size_t k = 0; k < CorpusKeys().size(); ++k) {
    if (d.linux_readings[k] == d.windows_readings[k]) continue;
    std::cout << "  " << CorpusKeys()[k] << ": Linux " << Show(d.linux_readings[k]) << ", Windows "
              << Show(d.windows_readings[k]) << "\n";
  }
}

int Compare(const char* linux_readings_path, const std::vector<CorpusFile>& corpus) {
  std::ifstream linux_in(linux_readings_path, std::ios::binary);
  TempDir dir;
  std::size_t converted = 0, diverging = 0;
  std::optional<Divergence> smallest;
  for (std::size_t i = 0; i < corpus.size(); ++i) {
    const CorpusFile& file = corpus[i];
    std::uint64_t fingerprint = 0;
    Readings linux_readings;
    if (!ReadReadings(linux_in, fingerprint, linux_readings)) {
      std::cout << linux_readings_path << ": no readings for file " << i << "\n";
      return 2;
    }
    if (fingerprint != Fingerprint(file.bytes)) {
      std::cout << "the Linux readings are of another corpus from file " << i << " (" << file.origin
                << ") on\n";
      return 2;
    }
    const Readings windows_readings = ReadCorpusFile(dir.path(), i, file.bytes);
    bool diverges = false;
    for (std::size_t k = 0; k < linux_readings.size(); ++k) {
      if (linux_readings[k] == windows_readings[k]) continue;
      if (ConvertedAlike(dir.path(), file.bytes, linux_readings[k], windows_readings[k])) {
        ++converted;
      } else {
        diverges = true;
      }
    }
    if (!diverges) continue;
    ++diverging;
    if (!smallest || file.bytes.size() < corpus[smallest->index].bytes.size()) {
      smallest = Divergence{i, linux_readings, windows_readings};
    }
  }
  std::cout << corpus.size() << " settings files, " << corpus.size() * CorpusKeys().size()
            << " keys compared: " << converted << " non-ASCII values converted alike, " << diverging
            << " files diverge\n";
  if (smallest) Report(corpus[smallest->index], *smallest);
  return diverging == 0 ? 0 : 1;
}

}  // namespace
}  // namespace scrivlet::test_support

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: " << argv[0] << " LINUX-READINGS-FILE [SEED MUTANTS]\n";
    return 2;
  }
  return scrivlet::test_support::Compare(argv[1],
                                         scrivlet::test_support::CorpusFromArguments(argc, argv));
}
