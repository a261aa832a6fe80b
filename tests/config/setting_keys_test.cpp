// The table of keys against the readers it drives: a default that the
// reader would not take, or a settings file made from the table that reads
// back as something else, is a key kept in step by hand again.

#include "config/setting_keys.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

#include "config/ini_integer.h"

namespace scrivlet {
namespace {

// Reads `text` as a settings file, without touching the disk.
class TextProfile final : public ProfileReader {
 public:
  explicit TextProfile(std::string text) : text_(std::move(text)) {}
  std::string ReadString(std::string_view section, std::string_view key,
                         std::string_view fallback) override {
    bool in_section = false;
    std::size_t start = 0;
    while (start < text_.size()) {
      std::size_t end = text_.find('\n', start);
      if (end == std::string::npos) end = text_.size();
      const std::string line = text_.substr(start, end - start);
      start = end + 1;
      if (line.starts_with('[')) {
        in_section = line.size() == section.size() + 2 && line.ends_with(']') &&
                     line.compare(1, section.size(), section) == 0;
      } else if (in_section && line.starts_with(std::string(key) + "=")) {
        return line.substr(key.size() + 1);
      }
    }
    return std::string(fallback);
  }

 private:
  std::string text_;
};

const MqttNaming kNaming{"/opt/app/", "Scrivlet", "scale-pc", "/opt/app/Scrivlet.ini"};

TEST(SettingKeysTest, EveryRowIsWhole) {
  std::set<std::pair<std::string_view, std::string_view>> names;
  for (const SettingKey& key : SettingKeys()) {
    EXPECT_TRUE(names.emplace(key.section, key.name).second) << key.name << " twice";
    EXPECT_TRUE(key.section == kSettingsSection || key.section == kMqttSection) << key.name;
    // One comment line above the key in a settings file.
    EXPECT_LE(key.help.size(), 76u) << key.name;
    EXPECT_TRUE(key.help.ends_with('.')) << key.name;
    EXPECT_NE(key.read, nullptr) << key.name;
    if (key.type != KeyType::kText && !key.file_default.empty()) {
      EXPECT_TRUE(ParseIniInteger(key.file_default)) << key.name << ": no number";
    }
    // A default that no file can hold must be told some other way.
    if (key.file_default.empty() && key.platform_default == nullptr && key.type != KeyType::kText) {
      EXPECT_FALSE(key.told_default.empty()) << key.name;
    }
  }
}

// A file made from the table with no values of its own holds the defaults:
// it reads as no file at all does, on both platforms.
TEST(SettingKeysTest, AFileOfTheDefaultsReadsAsNoFile) {
  for (const SettingsRules* rules : {&kLinuxSettingsRules, &kWindowsSettingsRules}) {
    TextProfile made(SettingsFileText(*rules, {}));
    TextProfile none("");
    EXPECT_EQ(LoadSettings(made, *rules), LoadSettings(none, *rules));
    EXPECT_EQ(LoadMqttSettings(made, *rules, kNaming), LoadMqttSettings(none, *rules, kNaming));
  }
}

TEST(SettingKeysTest, AFileWithValuesReadsThemBack) {
  const std::pair<std::string_view, std::string_view> values[] = {
      {"COMPort", "4"},         {"COMDevice", "/dev/ttyUSB%d"},
      {"LogTimeStamps", "250"}, {"LineEnd", "Any"},
      {"LogSplit", "daily"},    {"LogKeep", "7"},
      {"Broker", "b.lan"},      {"QoS", "2"},
      {"Lines", "1"},           {"ValuePattern", "W=(\\S+)"}};
  const std::string text =
      SettingsFileText(kLinuxSettingsRules, {.head = "first\nsecond", .values = values});
  EXPECT_TRUE(text.starts_with("; first\n; second\n[General]\n")) << text;
  TextProfile profile(text);
  const Settings s = LoadSettings(profile, kLinuxSettingsRules);
  EXPECT_EQ(s.COMPort, 4);
  EXPECT_EQ(s.COMDevice, "/dev/ttyUSB%d");
  EXPECT_EQ(s.capture.LogTimeStamps, 250);
  EXPECT_EQ(s.capture.LineEnd, LineEnd::kAny);
  EXPECT_EQ(s.capture.LogSplit, (LogSplit{LogSplit::Kind::kDaily, 0, 7}));
  EXPECT_EQ(s.ValuePattern, "W=(\\S+)");
  const auto [m, notes] = LoadMqttSettings(profile, kLinuxSettingsRules, kNaming);
  EXPECT_EQ(m.BrokerHost, "b.lan");
  EXPECT_EQ(m.QoS, 2);
  EXPECT_TRUE(m.Lines);
  EXPECT_TRUE(notes.empty());
}

// Keys a platform does not read are not offered in its files.
TEST(SettingKeysTest, WindowsFilesLeaveOutTheDevice) {
  EXPECT_EQ(SettingsFileText(kWindowsSettingsRules, {}).find("COMDevice"), std::string::npos);
  EXPECT_NE(SettingsFileText(kLinuxSettingsRules, {}).find("\nCOMDevice=\n"), std::string::npos);
}

}  // namespace
}  // namespace scrivlet
