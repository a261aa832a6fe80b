// Settings files run through the platform's own profile reader: the Windows
// build checks them against the system's profile functions, the Linux build
// against our reader, so the two are held to the same rules.

#include "config/settings.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "config/profile_cases.h"
#include "support/temp_dir.h"

namespace scrivlet {
namespace {

const SettingsRules& kWindowsRules = kWindowsSettingsRules;
const SettingsRules& kLinuxRules = kLinuxSettingsRules;

// Each Load rewrites path_ from scratch, so every call inside a loop below reads only its own
// text; path_ is built from dir_, so dir_ must stay declared first.
class SettingsFileTest : public ::testing::Test {
 protected:
  // The rules default to Windows, whose defaults the tests below expect; an existing, readable
  // file is expected to produce no notes.
  Settings Load(const std::string& text, const SettingsRules& rules = kWindowsRules) {
    WriteIni(text);
    const auto [profile, notes] = OpenProfile(path_);
    EXPECT_TRUE(notes.empty());
    return LoadSettings(*profile, rules);
  }
  void WriteIni(const std::string& text) {
    // Binary mode keeps "\r\n" exactly as written on every platform, and trunc drops the previous
    // case's text.
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << text;
  }

  test_support::TempDir dir_;
  std::string path_ = dir_.path() + "Scrivlet.ini";
};

TEST_F(SettingsFileTest, MissingFileGivesDefaults) {
  // Even a missing file yields a usable profile, which then gives every default.
  const auto [profile, notes] = OpenProfile(dir_.path() + "absent.ini");
  EXPECT_TRUE(notes.empty());  // a missing file is the usual way to the defaults
  const Settings s = LoadSettings(*profile, kWindowsRules);
  EXPECT_EQ(s.COMPort, 1);
  EXPECT_EQ(s.COMSpeed, 19200);
  EXPECT_TRUE(s.capture.LogData);
  EXPECT_EQ(s.capture.LogFile, "Scrivlet.log");
  EXPECT_EQ(s.capture.LogTimeStamps, 0);
  EXPECT_EQ(s.capture.OutputFile, "C:\\output.txt");
  EXPECT_TRUE(s.Reconnect);
  EXPECT_FALSE(std::ifstream(dir_.path() + "absent.ini").good());  // not created
}

TEST_F(SettingsFileTest, ReadsEveryKey) {
  const Settings s = Load(
      "[General]\r\nCOMPort=7\r\nCOMSpeed=$2580\r\nLogData=0\r\nLogFile=capture\\today.log\r\n"
      "LogTimeStamps=-5\r\nOutputFile=out\\line.txt\r\nReconnect=0\r\n");
  EXPECT_EQ(s.COMPort, 7);
  // "$2580" is hex: 2*4096 + 5*256 + 8*16 = 9600.
  EXPECT_EQ(s.COMSpeed, 9600);
  EXPECT_FALSE(s.capture.LogData);
  EXPECT_EQ(s.capture.LogFile, "capture\\today.log");
  EXPECT_EQ(s.capture.LogTimeStamps, -5);
  EXPECT_EQ(s.capture.OutputFile, "out\\line.txt");
  EXPECT_FALSE(s.Reconnect);
  // Any number but 0 reopens; what is no number gives the default.
  EXPECT_TRUE(Load("[General]\nReconnect=2\n").Reconnect);
  // "no" is not a number, so the default (reconnect) stands instead of false.
  EXPECT_TRUE(Load("[General]\nReconnect=no\n").Reconnect);
}

// Under Linux rules the Windows default "C:\\output.txt" becomes a plain "output.txt", and
// COMDevice is read only under these rules; Windows rules leave it empty.
TEST_F(SettingsFileTest, LinuxRulesTurnBackslashesIntoSeparatorsAndReadDevice) {
  const Settings s =
      Load("[General]\nLogFile=capture\\today.log\nCOMDevice=/dev/ttyUSB%d\n", kLinuxRules);
  EXPECT_EQ(s.capture.LogFile, "capture/today.log");
  EXPECT_EQ(s.capture.OutputFile, "output.txt");
  EXPECT_EQ(s.COMDevice, "/dev/ttyUSB%d");
  EXPECT_EQ(Load("[General]\nCOMDevice=/dev/x\n", kWindowsRules).COMDevice, "");
}

// A Windows absolute path is not rewritten with separators, so it stays recognisable.
TEST_F(SettingsFileTest, LinuxRulesKeepAWindowsAbsolutePathAsWritten) {
  const Settings s = Load(
      "[General]\nLogFile=C:\\data\\out.txt\nOutputFile=\\\\server\\share\\log.txt\n", kLinuxRules);
  EXPECT_EQ(s.capture.LogFile, "C:\\data\\out.txt");
  EXPECT_EQ(s.capture.OutputFile, "\\\\server\\share\\log.txt");
}

struct ValueCase {
  const char* value;  // as written after "LogData="
  bool log_data;
};

TEST_F(SettingsFileTest, BooleanValues) {
  // Only a value that parses as zero, in decimal, signed or either hex form, turns logging off;
  // words and the empty value are no numbers and keep the default true.
  const ValueCase cases[] = {{"0", false},  {"00", false},  {"+0", false},   {"-0", false},
                             {"$0", false}, {"0x0", false}, {"false", true}, {"no", true},
                             {"off", true}, {"", true},     {"2", true},     {"-1", true}};
  for (const auto& c : cases) {
    EXPECT_EQ(Load(std::string("[General]\nLogData=") + c.value + "\n").capture.LogData, c.log_data)
        << c.value;
  }
}

TEST_F(SettingsFileTest, LineEndValues) {
  const struct {
    const char* value;
    LineEnd line_end;
  } cases[] = {{"CR", LineEnd::kCR},   {"lf", LineEnd::kLF},   {"Any", LineEnd::kAny},
               {"ANY", LineEnd::kAny}, {"crlf", LineEnd::kCR}, {"", LineEnd::kCR},
               {"LF ", LineEnd::kLF},  {"1", LineEnd::kCR}};
  // With no LineEnd key at all the value is kCR, the same result that unknown values such as
  // "crlf" or "1" give below.
  EXPECT_EQ(Load("[General]\nCOMPort=2\n").capture.LineEnd, LineEnd::kCR);
  for (const auto& c : cases) {
    EXPECT_EQ(Load(std::string("[General]\nLineEnd=") + c.value + "\n").capture.LineEnd, c.line_end)
        << c.value;
  }
}

TEST_F(SettingsFileTest, LogSplitValues) {
  using enum LogSplit::Kind;
  const struct {
    const char* value;
    LogSplit split;
  } cases[] = {
      {"daily", {kDaily, 0, 0}},
      {"HOURLY", {kHourly, 0, 0}},
      {"none", {kNone, 0, 0}},
      {"1024", {kSize, 1024, 0}},
      {"1k", {kSize, 1024, 0}},
      {"100M", {kSize, 100ull << 20, 0}},
      {"17179869183G", {kSize, 17179869183ull << 30, 0}},  // the largest that 64 bits hold
      {"1023", {kNone, 0, 0}},                             // under 1 KiB
      {"17179869184G", {kNone, 0, 0}},                     // 2^64: must not wrap round to nothing
      {"17179869185G", {kNone, 0, 0}},  // 2^64 + 1 GiB: must not wrap round to 1 GiB
      {"10 M", {kNone, 0, 0}},
      {"-5M", {kNone, 0, 0}},
  };
  // The third LogSplit field is LogKeep, zero here because no LogKeep key is written.
  for (const auto& c : cases) {
    EXPECT_EQ(Load(std::string("[General]\nLogSplit=") + c.value + "\n").capture.LogSplit, c.split)
        << c.value;
  }
  // LogKeep lands in the split's third field: daily rotation keeping 3 files.
  EXPECT_EQ(Load("[General]\nLogSplit=daily\nLogKeep=3\n").capture.LogSplit,
            (LogSplit{kDaily, 0, 3}));
}

// The observable rules of the profile reader; each must hold for both readers.
TEST_F(SettingsFileTest, ProfileSyntax) {
  // Every case runs against this fixture's path_, so the same expectations hold for whichever
  // reader this build uses.
  for (const auto& c : test_support::ProfileCases()) {
    EXPECT_EQ(test_support::ReadKey(path_, c.file, c.key), c.expected) << c.name;
  }
}

TEST_F(SettingsFileTest, HostileFilesGiveDefaults) {
  std::string binary;
  // 131 is odd, so each run of 256 consecutive i covers every byte value once (i=1 gives 131, i=2
  // gives 262 & 0xff = 6), including NUL, '[' and '\n'.
  for (int i = 0; i < 4096; ++i) binary.push_back(static_cast<char>((i * 131) & 0xff));
  const std::string files[] = {
      binary,
      "[General]\nCOMPort=" + std::string(100000, '9') + "\n",
      std::string(200000, '['),
      "[General\nCOMPort=5\n",
  };
  // None of these files may crash the reader or leak a value: a number too long to hold, a flood
  // of '[' and a section header without ']' (so COMPort=5 is never reached) all leave the
  // defaults.
  for (const auto& text : files) {
    const Settings s = Load(text);
    EXPECT_EQ(s.COMPort, 1);
    EXPECT_EQ(s.COMSpeed, 19200);
    EXPECT_TRUE(s.capture.LogData);
  }
}

}  // namespace
}  // namespace scrivlet
