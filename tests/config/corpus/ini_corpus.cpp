/*
 * Builds the corpus that both programs compare: the hand-written profile and text cases, five seed
 * files, then a chosen number of mutants, each made by one to three random edits of a seed. All
 * randomness comes from one Random that is advanced in a fixed order. A given seed and mutant
 * count therefore yield the same bytes at the same index on both platforms. CorpusKeys names the
 * keys read from each file. Fingerprint lets the reading side check that a line of readings
 * belongs to the same file, and Printable shows a file's bytes in reports.
 */
#include "config/corpus/ini_corpus.h"

#include <array>

#include "config/profile_cases.h"

namespace scrivlet::test_support {
namespace {

using namespace std::literals;

// SplitMix64: fixed arithmetic, unlike the standard distributions.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t Next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15u);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
  }
  // Maps Next into 0..n-1 by remainder, so n must not be zero; with Next() giving 10, Below(4) is
  // 2.
  std::size_t Below(std::size_t n) { return static_cast<std::size_t>(Next() % n); }

 private:
  std::uint64_t state_;
};

// utf16 makes the Mutator edit in two-byte units, and big_endian sets the byte order of the tokens
// it encodes; only the two UTF-16 seeds set utf16.
struct Seed {
  const char* name;
  std::string bytes;
  bool utf16;
  bool big_endian;
};

std::vector<Seed> Seeds() {
  const std::string full =
      "[General]\r\nCOMPort=5\r\nCOMSpeed=9600\r\nLogData=0\r\nLogFile='a b.log'\r\n"
      "LogTimeStamps=$10\r\nOutputFile=\"out.txt\"\r\nCOMDevice=/dev/x\r\n";
  const std::string mixed =
      "; settings\n[Other]\nCOMPort=9\n[General]\n  COMPort = 7 \nLogFile=x.log\n#x=h\n;x=c\n"
      "LogData\nLogData=1\n[Tail]\nLogTimeStamps=3\n";
  // The BOM seed is the full file behind a UTF-8 mark; the UTF-16 seeds are the full file
  // little-endian and the mixed file big-endian.
  return {
      {"full", full, false, false},
      {"mixed", mixed, false, false},
      {"utf-8 bom", "\xEF\xBB\xBF" + full, false, false},
      {"utf-16 le", Utf16(full, false), true, false},
      {"utf-16 be", Utf16(mixed, true), true, true},
  };
}

// Bytes that steer INI parsing (brackets, equals, comment marks, quotes, blanks, line ends), plus
// a NUL, byte 0x1A, a lone 0xFF and both UTF-16 byte-order marks; the sv suffix keeps the NUL as a
// one-byte token, where a plain literal would end at it.
const std::array<std::string_view, 16> kTokens = {
    "[",  "]",  "=",  ";",    "#",    "\"",   "'",        " ",
    "\t", "\r", "\n", "\0"sv, "\x1a", "\xff", "\xff\xfe", "\xfe\xff"};
// Single letters that can spell or respell the corpus keys and seed values; kDigits feeds numbers.
constexpr std::string_view kLetters = "COMPortSpedLgaFilTmDvcxh";
constexpr std::string_view kDigits = "0123456789";

class Mutator {
 public:
  Mutator(Random& random, const Seed& seed) : random_(random), seed_(seed) {}

  // Starts from the seed's own bytes every time, so mutants never build on one another.
  std::string Mutate() {
    std::string bytes = seed_.bytes;
    for (std::size_t ops = 1 + random_.Below(3); ops > 0; --ops) MutateOnce(bytes);
    // The Windows reader fills the missing half of a last UTF-16 unit from
    // whatever lies past its buffer, so such a file has no one reading.
    if (bytes.size() % 2 == 1 && (bytes.starts_with("\xff\xfe") || bytes.starts_with("\xfe\xff"))) {
      // Dropping one byte leaves an even length, so the file ends on a whole code unit.
      bytes.pop_back();
    }
    return bytes;
  }

 private:
  // One of four edits at a random position: insert a token, overwrite with a token (clipped at the
  // end of the file), erase one to three steps, or copy a slice of up to 24 steps to a second
  // position; with step 2 and Below(3) giving 1, op 2 erases four bytes.
  void MutateOnce(std::string& bytes) {
    // In a UTF-16 file most edits keep to whole code units.
    const bool units = seed_.utf16 && random_.Below(4) != 0;
    const std::size_t step = units ? 2 : 1;
    const std::size_t op = random_.Below(4);
    const std::size_t at = Position(bytes.size(), step);
    if (op == 0) {
      bytes.insert(at, Token(units));
    } else if (op == 1) {
      const std::string token = Token(units);
      bytes.replace(at, std::min(token.size(), bytes.size() - at), token);
    } else if (op == 2) {
      bytes.erase(at, step * (1 + random_.Below(3)));
    } else {
      // substr clips at the end of the file, so a slice taken near the end is shorter; the insert
      // position is drawn after the slice, over the unchanged size.
      const std::string slice = bytes.substr(at, step * (1 + random_.Below(24)));
      bytes.insert(Position(bytes.size(), step), slice);
    }
  }

  // A multiple of step from 0 up to the size rounded down to the step, so the end itself can be
  // chosen; size 7 with step 2 gives 0, 2, 4 or 6.
  std::size_t Position(std::size_t size, std::size_t step) {
    return random_.Below(size / step + 1) * step;
  }

  std::string Token(bool units) {
    // The two values past the table pick a character: kTokens.size() picks a letter, one more
    // picks a digit.
    const std::size_t pick = random_.Below(kTokens.size() + 2);
    std::string token;
    if (pick < kTokens.size()) {
      token = kTokens[pick];
      if (token.size() == 2) return token;  // a byte-order mark is a code unit already
    } else {
      const std::string_view from = pick == kTokens.size() ? kLetters : kDigits;
      token = from[random_.Below(from.size())];
    }
    if (!units) return token;
    // In unit mode, a one-byte token becomes one code unit in the seed's byte order; the first two
    // bytes of Utf16's output are dropped.
    return Utf16(token, seed_.big_endian).substr(2);
  }

  Random& random_;
  const Seed& seed_;
};

}  // namespace

// The order is fixed: profile cases, text cases that have a Windows value, seeds, then mutants
// that cycle through the seeds (mutant i uses seed i mod 5). An index thus names the same file in
// both programs.
std::vector<CorpusFile> BuildIniCorpus(std::uint64_t seed, int mutants) {
  std::vector<CorpusFile> corpus;
  for (const auto& c : ProfileCases()) corpus.push_back({"case \""s + c.name + "\"", c.file});
  for (const auto& c : TextCases()) {
    if (c.windows_value != nullptr) corpus.push_back({"text case \""s + c.name + "\"", c.file});
  }
  const std::vector<Seed> seeds = Seeds();
  for (const auto& s : seeds) corpus.push_back({"seed \""s + s.name + "\"", s.bytes});
  Random random(seed);
  for (int i = 0; i < mutants; ++i) {
    const Seed& s = seeds[static_cast<std::size_t>(i) % seeds.size()];
    corpus.push_back({"mutant " + std::to_string(i) + " of seed \"" + s.name + "\"",
                      Mutator(random, s).Mutate()});
  }
  return corpus;
}

std::vector<CorpusFile> CorpusFromArguments(int argc, char** argv) {
  // Base 0 accepts the seed in decimal, octal or with 0x; stoull and stoi throw on an argument
  // that is no number.
  const std::uint64_t seed = argc > 2 ? std::stoull(argv[2], nullptr, 0) : kCorpusSeed;
  const int mutants = argc > 3 ? std::stoi(argv[3]) : kCorpusMutants;
  return BuildIniCorpus(seed, mutants);
}

const std::vector<std::string_view>& CorpusKeys() {
  static const std::vector<std::string_view> keys = {
      "COMPort",    "COMSpeed",  "LogData", "LogFile", "LogTimeStamps",
      "OutputFile", "COMDevice", ";x",      "#x"};
  return keys;
}

// Written beside each line of readings, so a readings file made from another corpus is caught at
// the first file that differs.
std::uint64_t Fingerprint(std::string_view bytes) {
  std::uint64_t hash = 0xcbf29ce484222325u;  // FNV-1a
  for (const char ch : bytes) {
    hash ^= static_cast<unsigned char>(ch);
    hash *= 0x100000001b3u;
  }
  return hash;
}

// Escapes \n, \r, quote and backslash by name, and other bytes outside 0x20..0x7E as \xNN. A hex
// escape takes in every hex digit that follows, so the literal is closed and reopened before such
// a digit: bytes FF 41 print as \xFF" "A.
std::string Printable(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  bool after_hex = false;  // a hex digit right after "\xNN" would join it
  for (const char ch : bytes) {
    const auto byte = static_cast<unsigned char>(ch);
    const bool hex_digit =
        (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
    if (after_hex && hex_digit) out += "\" \"";
    after_hex = false;
    if (ch == '\n') {
      out += "\\n";
    } else if (ch == '\r') {
      out += "\\r";
    } else if (ch == '"' || ch == '\\') {
      out += '\\';
      out += ch;
    } else if (byte >= 0x20 && byte < 0x7f) {
      out += ch;
    } else {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
      after_hex = true;
    }
  }
  return out;
}

}  // namespace scrivlet::test_support
