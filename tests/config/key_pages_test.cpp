// The files made from the table of keys, held to it: the two settings files
// the packages ship, the key lists of --help and the manual (usage.txt) and
// the key tables of the settings page. A key added to the table and not to
// them fails here, with the text they should hold.
//
// To write them anew from the table:
//   SCRIVLET_WRITE_KEY_PAGES=1 build/linux/tests/scrivlet_core_tests
//       --gtest_filter='KeyPagesTest.*'   (one command)

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "config/setting_keys.h"

namespace scrivlet {
namespace {

const std::string kSource = SCRIVLET_SOURCE_DIR "/";

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Compares the part of `file` from `begin` up to `end` (both kept) with
// `want`; rewrites it when asked to.
void HoldPart(const std::string& file, const std::string& begin, const std::string& end,
              const std::string& want) {
  const std::string path = kSource + file;
  std::string text = Slurp(path);
  const std::size_t from = begin.empty() ? 0 : text.find(begin);
  ASSERT_NE(from, std::string::npos) << file << " lacks " << begin;
  const std::size_t start = from + begin.size();
  const std::size_t stop = end.empty() ? text.size() : text.find(end, start);
  ASSERT_NE(stop, std::string::npos) << file << " lacks " << end;
  const std::string have = text.substr(start, stop - start);
  if (have == want) return;
  if (std::getenv("SCRIVLET_WRITE_KEY_PAGES") != nullptr) {
    text.replace(start, stop - start, want);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    return;
  }
  ADD_FAILURE() << file << " differs from the table of keys; it should hold:\n" << want;
}

// The default as a person is told it, plain or as Markdown.
std::string ToldDefault(const SettingKey& key, bool markdown) {
  std::string told(key.told_default);
  if (told.empty()) {
    if (key.file_default.empty()) return "empty";
    if (!markdown || key.type != KeyType::kText) return std::string(key.file_default);
    return "`" + std::string(key.file_default) + "`";
  }
  if (!markdown) std::erase(told, '`');
  return told;
}

const char* TypeName(KeyType type) {
  switch (type) {
    case KeyType::kInteger:
      return "integer";
    case KeyType::kBoolean:
      return "boolean";
    case KeyType::kText:
      return "text";
  }
  return "";
}

// One section's keys as usage.txt lists them: two blanks, the key, its
// text from column 17, lines under 80 columns.
std::string UsageItems(std::string_view section) {
  std::string items;
  for (const SettingKey& key : SettingKeys()) {
    if (key.section != section) continue;
    std::string line = "  " + std::string(key.name);
    line.resize(17, ' ');
    std::string text = std::string(key.help) + " Default: " + ToldDefault(key, false) + ".";
    bool first = true;
    while (!text.empty()) {
      if (!first) line = std::string(17, ' ');
      std::size_t take = text.size();
      if (line.size() + take > 79) {
        take = text.rfind(' ', 79 - line.size());
        if (take == std::string::npos || take == 0) take = text.find(' ');
        if (take == std::string::npos) take = text.size();
      }
      items += line + text.substr(0, take) + "\n";
      text.erase(0, take == text.size() ? take : take + 1);
      first = false;
    }
  }
  return items;
}

std::string KeyTable(std::string_view section) {
  std::string table = "\n| key | type | default | meaning |\n|---|---|---|---|\n";
  for (const SettingKey& key : SettingKeys()) {
    if (key.section != section) continue;
    std::string meaning(key.help);
    if (!key.more.empty()) meaning += " " + std::string(key.more) + ".";
    table += "| `" + std::string(key.name) + "` | " + TypeName(key.type) + " | " +
             ToldDefault(key, true) + " | " + meaning + " |\n";
  }
  return table;
}

TEST(KeyPagesTest, TheShippedSettingsFiles) {
  // The Windows file keeps the latest-line file beside the program: the
  // built-in default, C:\output.txt, is a file a user without administrator
  // rights may not create.
  const std::pair<std::string_view, std::string_view> windows[] = {{"OutputFile", "output.txt"}};
  HoldPart("packaging/windows/Scrivlet.ini", "", "",
           SettingsFileText(kWindowsSettingsRules,
                            {.head = "Scrivlet's settings, read once at start: after a change, "
                                     "choose Exit from\nthe icon's menu and start Scrivlet again. "
                                     "Lines starting with ; are notes.",
                             .values = windows}));
  const std::pair<std::string_view, std::string_view> service[] = {
      {"COMDevice", "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3D4-if00-port0"},
      {"COMSpeed", "9600"},
      {"LogTimeStamps", "1000"}};
  HoldPart(
      "packaging/linux/example.ini", "", "",
      SettingsFileText(kLinuxSettingsRules,
                       {.head = "Settings of one instance of the service scrivlet@.service. "
                                "Copy this file\nto /etc/scrivlet/NAME.ini, set the device "
                                "(a stable name from\n/dev/serial/by-id/ survives replugging), "
                                "then\n  systemctl enable --now scrivlet@NAME\nRelative file "
                                "names are kept in /var/lib/scrivlet/NAME/.",
                        .values = service}));
}

TEST(KeyPagesTest, TheKeysInHelpAndTheManual) {
  HoldPart("src/shell/usage.txt", "# keys:General:begin\n", "# keys:General:end",
           UsageItems(kSettingsSection));
  HoldPart("src/shell/usage.txt", "# keys:MQTT:begin\n", "# keys:MQTT:end",
           UsageItems(kMqttSection));
}

TEST(KeyPagesTest, TheKeyTablesOfTheSettingsPage) {
  HoldPart("docs/settings.md", "<!-- keys:General:begin -->", "<!-- keys:General:end -->",
           KeyTable(kSettingsSection));
  HoldPart("docs/settings.md", "<!-- keys:MQTT:begin -->", "<!-- keys:MQTT:end -->",
           KeyTable(kMqttSection));
}

}  // namespace
}  // namespace scrivlet
