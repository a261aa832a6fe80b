/*
 * Supplies the shared tables of settings-file cases and the helpers that write a case to disk and
 * read one key back through the platform's reader. ProfileCases and TextCases each build their
 * table on first use and hand out the same vector afterwards. Utf16 turns ASCII case text into
 * UTF-16 with a byte-order mark. ReadKey overwrites one path for every case, so callers can reuse
 * a single temporary file across a whole table.
 */
#include "config/profile_cases.h"

#include <fstream>

#include "config/profile_reader.h"

namespace scrivlet::test_support {
namespace {

using namespace std::string_literals;

// 1 << 20 is 1048576 bytes, so a line holding this sits wholly past the first mebibyte and tests
// that reading does not stop there.
const std::string kMiB(1 << 20, 'x');

// Each row gives a name, the file bytes, the key looked up in General and the exact string ReadKey
// must return.
std::vector<ProfileCase> MakeCases() {
  // A std::string copy of kNoValue, so rows for keys with no value compare against the same
  // fallback that ReadKey passes to ReadString.
  const std::string none(kNoValue);
  // Rows whose literal ends in the s suffix are std::string literals: they keep the bytes after an
  // embedded NUL, which a plain const char* literal would cut off at the first NUL.
  return {
      {"plain", "[General]\nLogFile=a.log\n", "LogFile", "a.log"},
      {"crlf", "[General]\r\nLogFile=a.log\r\n", "LogFile", "a.log"},
      {"section case", "[general]\nLogFile=a.log\n", "LogFile", "a.log"},
      {"key case", "[General]\nLOGFILE=a.log\n", "LogFile", "a.log"},
      {"blanks around key and value", "[General]\n  LogFile  =  a b  \n", "LogFile", "a b"},
      {"tabs around value", "[General]\nLogFile=\ta.log\t\n", "LogFile", "a.log"},
      {"vertical tab and form feed are blanks", "[General]\nLogFile=\va\f\n", "LogFile", "a"},
      {"blanks around section", "  [General]  \nLogFile=a.log\n", "LogFile", "a.log"},
      {"first key wins", "[General]\nLogFile=first\nLogFile=second\n", "LogFile", "first"},
      {"comment line", "[General]\n;LogFile=commented\nLogFile=real\n", "LogFile", "real"},
      {"semicolon line is a key", "[General]\n;x=1\n", ";x", "1"},
      {"empty value", "[General]\nLogFile=\n", "LogFile", ""},
      {"missing key", "[General]\nOther=1\n", "LogFile", none},
      {"missing section", "LogFile=a.log\n", "LogFile", none},
      {"other section", "[Other]\nLogFile=a.log\n", "LogFile", none},
      {"next section ends ours", "[General]\n[Other]\nLogFile=a.log\n", "LogFile", none},
      {"double quotes", "[General]\nLogFile=\"a b.log\"\n", "LogFile", "a b.log"},
      {"single quotes", "[General]\nLogFile='a b.log'\n", "LogFile", "a b.log"},
      {"quotes keep inner blanks", "[General]\nLogFile=\" x \"\n", "LogFile", " x "},
      {"unmatched quote kept", "[General]\nLogFile=\"a.log\n", "LogFile", "\"a.log"},
      {"utf-8 bom", "\xEF\xBB\xBF[General]\nLogFile=a.log\n", "LogFile", "a.log"},
      {"8-bit text kept byte for byte", "[General]\nLogFile=\xC3\xA9\x81\xFF\n", "LogFile",
       "\xC3\xA9\x81\xFF"},
      {"equals in value", "[General]\nLogFile=a=b\n", "LogFile", "a=b"},
      {"garbage lines", "junk\n[[[\n=\n[General]\nnonsense\nLogFile=a.log\n", "LogFile", "a.log"},
      {"no final newline", "[General]\nLogFile=a.log", "LogFile", "a.log"},
      {"blanks inside brackets", "[ General ]\nLogFile=a.log\n", "LogFile", "a.log"},
      {"text after the bracket", "[General] x\nLogFile=a.log\n", "LogFile", "a.log"},
      {"last bracket closes", "[General]x]\nLogFile=a.log\n", "LogFile", none},
      {"repeated section", "[General]\nA=1\n[Other]\n[General]\nLogFile=b\n", "LogFile", none},
      {"inline semicolon kept", "[General]\nLogFile=a.log ; note\n", "LogFile", "a.log ; note"},
      {"hash is no comment", "[General]\n#x=1\nLogFile=a\n", "#x", "1"},
      {"key without equals", "[General]\nLogFile\n", "LogFile", none},
      {"name without equals before the key", "[General]\nCOMPort\nCOMPort=5\n", "COMPort", none},
      {"blanks inside quotes kept", "[General]\nLogFile=  ' a '  \n", "LogFile", " a "},
      {"quotes not matching", "[General]\nLogFile='a\"\n", "LogFile", "'a\""},
      {"lone quote", "[General]\nLogFile=\"\n", "LogFile", "\""},
      {"cr alone ends a line", "[General]\rLogFile=a\r", "LogFile", "a"},
      {"long value cut", "[General]\nLogFile=" + std::string(3000, 'v') + "\n", "LogFile",
       std::string(2047, 'v')},

      {"^Z after value", "[General]\nCOMPort=5\x1a\n", "COMPort", "5"},
      {"^Z before key",
       "[General]\n\x1a"
       "COMPort=5\n",
       "COMPort", "5"},
      {"^Z around section", "\x1a[General]\x1a\nCOMPort=5\n", "COMPort", "5"},
      {"^Z inside brackets", "[\x1aGeneral\x1a]\nCOMPort=5\n", "COMPort", "5"},
      {"^Z inside quotes kept",
       "[General]\nLogFile='\x1a"
       "a'\n",
       "LogFile",
       "\x1a"
       "a"},

      {"NUL ends value",
       "[General]\nCOMPort=5\0"
       "6\n"s,
       "COMPort", "5"},
      {"NUL ends quoted value", "[General]\nLogFile='\0.'\n"s, "LogFile", "'"},
      {"NUL after trimming", "[General]\nLogFile=a \0x\n"s, "LogFile", "a "},
      {"NUL right after equals", "[General]\nLogFile=\0x\n"s, "LogFile", ""},
      {"NUL ends key", "[General]\nCOMPort\0x=5\n"s, "COMPort", "5"},
      {"NUL ends section", "[General\0]\nCOMPort=5\n"s, "COMPort", "5"},
      {"NUL ends section, text after", "[General\0x]\nCOMPort=5\n"s, "COMPort", "5"},
      {"NUL starts a line", "[General]\n\0LogFile=a\n"s, "LogFile", none},
      {"NUL ends a name without equals", "[General]\nCOMPort\0\nCOMPort=5\n"s, "COMPort", none},

      {"utf-16 le", Utf16("[General]\r\nLogFile=a.log\r\n", false), "LogFile", "a.log"},
      {"utf-16 be", Utf16("[General]\r\nLogFile=a.log\r\n", true), "LogFile", "a.log"},
      {"utf-16 cr alone", Utf16("[General]\rCOMPort=5\r", false), "COMPort", "5"},
      {"utf-16 ^Z and NUL",
       Utf16("[General]\n\x1a"
             "COMPort=5\0"
             "6\n"s,
             true),
       "COMPort", "5"},
      {"utf-16 bom only", Utf16("", false), "COMPort", none},
      {"utf-16 bom twice", "\xFF\xFE" + Utf16("[General]\nCOMPort=5\n", false), "COMPort", none},
      {"utf-8 bom twice", "\xEF\xBB\xBF\xEF\xBB\xBF[General]\nCOMPort=5\n", "COMPort", none},

      {"section after the first MiB", ";" + kMiB + "\n[General]\nCOMPort=5\n", "COMPort", "5"},
      {"utf-16 section after the first MiB", Utf16(";" + kMiB + "\n[General]\nCOMPort=5\n", false),
       "COMPort", "5"},
      {"value line after a long section", "[General]\n" + kMiB + "\nCOMPort=5\n", "COMPort", "5"},
  };
}

// Each row pairs a Linux result with a Windows result; a null Windows value makes the Windows test
// skip that row.
std::vector<TextCase> MakeTextCases() {
  // U+1F600 as a surrogate pair, and "\n", in UTF-16 LE.
  const std::string pair = "\x3D\xD8\x00\xDE"s, lf = "\n\0"s;
  // Puts the pair's halves into two reads of the Linux reader (64 KiB each).
  const std::string straddle = ";" + std::string(32746, 'x') + "\n[General]\nLogFile=";
  // Adjacent string literals are joined before the s suffix applies, so the joined text keeps its
  // embedded NUL bytes. In the straddle row, 32766 characters become 65532 bytes, plus a 2-byte
  // mark makes 65534. The pair's first two bytes then end the first 65536-byte read, and its last
  // two bytes begin the second.
  return {
      {"utf-8 with bom", "\xEF\xBB\xBF[General]\nLogFile=\xC3\xA9\xE4\xB8\xAD\n",
       "\xC3\xA9\xE4\xB8\xAD", "\xE9?"},
      {"utf-8 with bom, invalid byte", "\xEF\xBB\xBF[General]\nLogFile=a\xFF\n", "a\xFF", "a?"},
      {"utf-16 le", Utf16("[General]\nLogFile=", false) + "\xE9\0\x2D\x4E"s, "\xC3\xA9\xE4\xB8\xAD",
       "\xE9?"},
      {"utf-16 be", Utf16("[General]\nLogFile=", true) + "\x00\xE9\xD8\x3D\xDE\x00"s,
       "\xC3\xA9\xF0\x9F\x98\x80", "\xE9??"},
      {"utf-16 lone surrogates",
       Utf16("[General]\nLogFile=a", false) +
           "\x3D\xD8"
           "b\0\x00\xDE"s +
           lf,
       "a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD",
       "a?b?"},
      {"utf-16 surrogate at the end of a line",
       Utf16("[General]\nLogFile=a", false) + "\x3D\xD8" + lf, "a\xEF\xBF\xBD", "a?"},
      {"utf-16 pair split between reads", Utf16(straddle, false) + pair + lf, "\xF0\x9F\x98\x80",
       "??"},
      // The system reads past its buffer for the missing half.
      {"utf-16 odd last byte", Utf16("[General]\nLogFile=a", false) + "x", "a", nullptr},
  };
}

}  // namespace

// The function-local static is built once, on the first call; C++ makes that first construction
// thread-safe. Every later call returns a reference to the same vector.
const std::vector<TextCase>& TextCases() {
  static const std::vector<TextCase> cases = MakeTextCases();
  return cases;
}

// Same build-once pattern as TextCases, so tests that loop over the table do not rebuild it on
// each call.
const std::vector<ProfileCase>& ProfileCases() {
  static const std::vector<ProfileCase> cases = MakeCases();
  return cases;
}

// Widens each byte to a 16-bit code unit whose high byte is zero, so it is only meaningful for
// single-byte text. Empty text yields just the 2-byte mark, as the "utf-16 bom only" row needs.
std::string Utf16(std::string_view text, bool big_endian) {
  // Byte-order mark: FE FF for big-endian, FF FE for little-endian.
  std::string out = big_endian ? "\xFE\xFF" : "\xFF\xFE";
  for (const char ch : text) {
    // The byte order comes only from which push carries the zero: "A" becomes 41 00 in
    // little-endian and 00 41 in big-endian.
    out.push_back(big_endian ? '\0' : ch);
    out.push_back(big_endian ? ch : '\0');
  }
  return out;
}

// Both the Windows and the Linux tests use this one path, so a row's result depends only on its
// file and the platform's reader.
std::string ReadKey(const std::string& path, const std::string& file, std::string_view key) {
  // Binary mode stops newline translation, so CR, NUL and ^Z bytes reach the disk as given. trunc
  // clears a longer earlier case. The temporary stream is closed at the end of the statement,
  // before the profile is opened.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << file;
  // Any notes OpenProfile returns with the profile are dropped here; only the looked-up string is
  // compared.
  return OpenProfile(path).value->ReadString("General", key, kNoValue);
}

}  // namespace scrivlet::test_support
