// The user's "Start at login" entry: where it goes, what it is called, and an
// Exec line a launcher reads back as the same command.

#include "shell/autostart.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/temp_dir.h"

namespace scrivlet {
namespace {

TEST(AutostartTest, DirectoryFollowsXdgConfigHomeElseHome) {
  struct Case {
    const char* xdg;
    const char* home;
    const char* expected;
  };
  const Case cases[] = {
      {"/x/cfg", "/home/u", "/x/cfg/autostart"},
      {nullptr, "/home/u", "/home/u/.config/autostart"},
      {"", "/home/u", "/home/u/.config/autostart"},
      {"relative/cfg", "/home/u", "/home/u/.config/autostart"},  // relative ones do not count
      {nullptr, nullptr, ""},
      {nullptr, "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AutostartDirectory(c.xdg, c.home), c.expected)
        << (c.xdg ? c.xdg : "(unset)") << " / " << (c.home ? c.home : "(unset)");
  }
}

TEST(AutostartTest, OneFileNamePerSettingsFile) {
  EXPECT_EQ(AutostartFileName(""), "scrivlet.desktop");
  const std::string a = AutostartFileName("/srv/a/port.ini");
  const std::string b = AutostartFileName("/srv/b/port.ini");
  EXPECT_NE(a, b);
  EXPECT_EQ(a, AutostartFileName("/srv/a/port.ini"));  // stable from run to run
  EXPECT_EQ(a.rfind("scrivlet-port-", 0), 0u) << a;
  EXPECT_EQ(a.substr(a.size() - 8), ".desktop");
  // Nothing from the path that would make a strange file name.
  const std::string odd = AutostartFileName("/tmp/my ports/$x;y'z.ini");
  EXPECT_EQ(odd.rfind("scrivlet-_x_y_z-", 0), 0u) << odd;
  EXPECT_EQ(odd.find('/'), std::string::npos);
}

TEST(AutostartTest, ExecArgumentsAreQuotedAndEscaped) {
  struct Case {
    const char* argument;
    const char* value;  // as written after Exec=
  };
  const Case cases[] = {
      {"/usr/bin/scrivlet", "/usr/bin/scrivlet"},
      {"/opt/my tools/scrivlet", "\"/opt/my tools/scrivlet\""},
      // Inside quotes ", `, $ and \ take a backslash; the string value then
      // doubles every backslash.
      {"/a\"b", "\"/a\\\\\"b\""},
      {"/a$HOME", "\"/a\\\\$HOME\""},
      {"/a`id`", "\"/a\\\\`id\\\\`\""},
      {"/a\\b", "\"/a\\\\\\\\b\""},
      {"/a'b", "\"/a'b\""},
      {"/50%/x", "/50%%/x"},  // not a field code
      {"/a\nb", "\"/a\\nb\""},
      {"", "\"\""},
  };
  for (const Case& c : cases) EXPECT_EQ(ExecArgument(c.argument), c.value) << c.argument;
}

std::string ExecLine(const std::string& entry) {
  std::istringstream lines(entry);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("Exec=", 0) == 0) return line.substr(5);
  }
  return "(none)";
}

TEST(AutostartTest, EntryStartsThisCopyWithItsSettings) {
  const std::string plain = AutostartEntry("/usr/bin/scrivlet", "");
  EXPECT_EQ(plain.rfind("[Desktop Entry]\n", 0), 0u);
  EXPECT_NE(plain.find("\nType=Application\n"), std::string::npos);
  EXPECT_EQ(ExecLine(plain), "/usr/bin/scrivlet");
  EXPECT_EQ(ExecLine(AutostartEntry("/usr/bin/scrivlet", "/home/u/port one.ini")),
            "/usr/bin/scrivlet --config \"/home/u/port one.ini\"");
}

TEST(AutostartTest, EnableWritesTheEntryAndDisableRemovesIt) {
  test_support::TempDir home;
  const std::string directory = home.path() + "config/autostart";  // not there yet
  const AutostartFile file(directory, "scrivlet.desktop", "[Desktop Entry]\nExec=x\n");
  EXPECT_FALSE(file.Enabled());
  EXPECT_TRUE(file.Enable().ok());
  EXPECT_TRUE(file.Enabled());
  {
    std::ifstream in(file.path());
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "[Desktop Entry]\nExec=x\n");
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(directory), {}), 1);
  EXPECT_TRUE(file.Disable().ok());
  EXPECT_FALSE(file.Enabled());
  EXPECT_TRUE(file.Disable().ok());  // already gone: nothing to say
}

TEST(AutostartTest, AFolderThatCannotBeMadeIsSaid) {
  test_support::TempDir home;
  std::ofstream(home.path() + "config") << "a file where the folder should be";
  const AutostartFile file(home.path() + "config/autostart", "scrivlet.desktop", "x");
  const Status enabled = file.Enable();
  ASSERT_FALSE(enabled.ok());
  EXPECT_NE(enabled.error().text.find(home.path() + "config/autostart"), std::string::npos)
      << enabled.error().text;
  EXPECT_FALSE(file.Enabled());
}

}  // namespace
}  // namespace scrivlet
