// One table of settings files, run through the platform's own profile reader:
// the Windows build checks it against the system's profile functions, the
// Linux build against our reader, so the two are held to the same rules.

#include "config/settings.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "support/temp_dir.h"

namespace scrivlet {
namespace {

const SettingsRules kWindowsRules{"C:\\output.txt", false, false};
const SettingsRules kLinuxRules{"output.txt", true, true};

class SettingsFileTest : public ::testing::Test {
 protected:
  Settings Load(const std::string& text, const SettingsRules& rules = kWindowsRules) {
    WriteIni(text);
    auto profile = OpenProfile(path_);
    return LoadSettings(*profile, rules);
  }
  std::string Read(const std::string& text, const char* key, const char* fallback = "<none>") {
    WriteIni(text);
    return OpenProfile(path_)->ReadString("General", key, fallback);
  }
  void WriteIni(const std::string& text) {
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << text;
  }

  testing::TempDir dir_;
  std::string path_ = dir_.path() + "Scrivlet.ini";
};

TEST_F(SettingsFileTest, MissingFileGivesDefaults) {
  auto profile = OpenProfile(dir_.path() + "absent.ini");
  const Settings s = LoadSettings(*profile, kWindowsRules);
  EXPECT_EQ(s.COMPort, 1);
  EXPECT_EQ(s.COMSpeed, 19200);
  EXPECT_TRUE(s.LogData);
  EXPECT_EQ(s.LogFile, "Scrivlet.log");
  EXPECT_EQ(s.LogTimeStamps, 0);
  EXPECT_EQ(s.OutputFile, "C:\\output.txt");
  EXPECT_FALSE(std::ifstream(dir_.path() + "absent.ini").good());  // not created
}

TEST_F(SettingsFileTest, ReadsEveryKey) {
  const Settings s = Load(
      "[General]\r\nCOMPort=7\r\nCOMSpeed=$2580\r\nLogData=0\r\nLogFile=capture\\today.log\r\n"
      "LogTimeStamps=-5\r\nOutputFile=out\\line.txt\r\n");
  EXPECT_EQ(s.COMPort, 7);
  EXPECT_EQ(s.COMSpeed, 9600);
  EXPECT_FALSE(s.LogData);
  EXPECT_EQ(s.LogFile, "capture\\today.log");
  EXPECT_EQ(s.LogTimeStamps, -5);
  EXPECT_EQ(s.OutputFile, "out\\line.txt");
}

TEST_F(SettingsFileTest, LinuxRulesTurnBackslashesIntoSeparatorsAndReadDevice) {
  const Settings s =
      Load("[General]\nLogFile=capture\\today.log\nCOMDevice=/dev/ttyUSB%d\n", kLinuxRules);
  EXPECT_EQ(s.LogFile, "capture/today.log");
  EXPECT_EQ(s.OutputFile, "output.txt");
  EXPECT_EQ(s.COMDevice, "/dev/ttyUSB%d");
  EXPECT_EQ(Load("[General]\nCOMDevice=/dev/x\n", kWindowsRules).COMDevice, "");
}

struct ValueCase {
  const char* value;  // as written after "LogData="
  bool log_data;
};

TEST_F(SettingsFileTest, BooleanValues) {
  const ValueCase cases[] = {{"0", false},   {"00", false}, {"+0", false}, {"-0", false},
                             {"$0", false},  {"0x0", false}, {"false", true}, {"no", true},
                             {"off", true},  {"", true},     {"2", true},     {"-1", true}};
  for (const auto& c : cases) {
    EXPECT_EQ(Load(std::string("[General]\nLogData=") + c.value + "\n").LogData, c.log_data)
        << c.value;
  }
}

struct ProfileCase {
  const char* name;
  std::string file;
  const char* key;
  std::string expected;
};

// The observable rules of the profile reader; each must hold for both readers.
TEST_F(SettingsFileTest, ProfileSyntax) {
  const ProfileCase cases[] = {
      {"plain", "[General]\nLogFile=a.log\n", "LogFile", "a.log"},
      {"crlf", "[General]\r\nLogFile=a.log\r\n", "LogFile", "a.log"},
      {"section case", "[general]\nLogFile=a.log\n", "LogFile", "a.log"},
      {"key case", "[General]\nLOGFILE=a.log\n", "LogFile", "a.log"},
      {"blanks around key and value", "[General]\n  LogFile  =  a b  \n", "LogFile", "a b"},
      {"tabs around value", "[General]\nLogFile=\ta.log\t\n", "LogFile", "a.log"},
      {"blanks around section", "  [General]  \nLogFile=a.log\n", "LogFile", "a.log"},
      {"first key wins", "[General]\nLogFile=first\nLogFile=second\n", "LogFile", "first"},
      {"comment line", "[General]\n;LogFile=commented\nLogFile=real\n", "LogFile", "real"},
      {"empty value", "[General]\nLogFile=\n", "LogFile", ""},
      {"missing key", "[General]\nOther=1\n", "LogFile", "<none>"},
      {"missing section", "LogFile=a.log\n", "LogFile", "<none>"},
      {"other section", "[Other]\nLogFile=a.log\n", "LogFile", "<none>"},
      {"next section ends ours", "[General]\n[Other]\nLogFile=a.log\n", "LogFile", "<none>"},
      {"double quotes", "[General]\nLogFile=\"a b.log\"\n", "LogFile", "a b.log"},
      {"single quotes", "[General]\nLogFile='a b.log'\n", "LogFile", "a b.log"},
      {"quotes keep inner blanks", "[General]\nLogFile=\" x \"\n", "LogFile", " x "},
      {"unmatched quote kept", "[General]\nLogFile=\"a.log\n", "LogFile", "\"a.log"},
      {"utf-8 bom", "\xEF\xBB\xBF[General]\nLogFile=a.log\n", "LogFile", "a.log"},
      {"equals in value", "[General]\nLogFile=a=b\n", "LogFile", "a=b"},
      {"garbage lines", "junk\n[[[\n=\n[General]\nnonsense\nLogFile=a.log\n", "LogFile", "a.log"},
      {"no final newline", "[General]\nLogFile=a.log", "LogFile", "a.log"},
      {"blanks inside brackets", "[ General ]\nLogFile=a.log\n", "LogFile", "a.log"},
      {"repeated section", "[General]\nA=1\n[Other]\n[General]\nLogFile=b\n", "LogFile", "<none>"},
      {"inline semicolon kept", "[General]\nLogFile=a.log ; note\n", "LogFile", "a.log ; note"},
      {"hash is no comment", "[General]\n#x=1\nLogFile=a\n", "#x", "1"},
      {"key without equals", "[General]\nLogFile\n", "LogFile", "<none>"},
      {"blanks inside quotes kept", "[General]\nLogFile=  ' a '  \n", "LogFile", " a "},
      {"quotes not matching", "[General]\nLogFile='a\"\n", "LogFile", "'a\""},
      {"lone quote", "[General]\nLogFile=\"\n", "LogFile", "\""},
      {"cr alone ends a line", "[General]\rLogFile=a\r", "LogFile", "a"},
      {"long value cut", "[General]\nLogFile=" + std::string(3000, 'v') + "\n", "LogFile",
       std::string(2047, 'v')},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Read(c.file, c.key), c.expected) << c.name;
  }
}

TEST_F(SettingsFileTest, HostileFilesGiveDefaults) {
  std::string binary;
  for (int i = 0; i < 4096; ++i) binary.push_back(static_cast<char>((i * 131) & 0xff));
  const std::string files[] = {
      binary,
      "[General]\nCOMPort=" + std::string(100000, '9') + "\n",
      std::string(200000, '['),
      "[General\nCOMPort=5\n",
  };
  for (const auto& text : files) {
    const Settings s = Load(text);
    EXPECT_EQ(s.COMPort, 1);
    EXPECT_EQ(s.COMSpeed, 19200);
    EXPECT_TRUE(s.LogData);
  }
}

}  // namespace
}  // namespace scrivlet
