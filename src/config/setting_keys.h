#pragma once
// The table of the settings file's keys, both sections: one row a key, with
// everything the program and its pages say of it. The readers of both
// sections walk it; the settings files the program ships, `--help`, the
// manual and the settings page are made from it (a test holds the committed
// ones to it). A new key is one row here and its use.

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/mqtt_settings.h"
#include "config/settings.h"

namespace scrivlet {

// What one row's reader fills: the section's values, read by the platform's
// rules (and, for [MQTT], named after the instance).
struct SettingsBeingRead {
  const SettingsRules& rules;
  Settings* general = nullptr;   // set while section General is read
  MqttSettings* mqtt = nullptr;  // set while section MQTT is read
  const MqttNaming* naming = nullptr;
  // What the user must be told of a written value that cannot work.
  std::vector<std::string>* notes = nullptr;
};

enum class KeyType { kInteger, kBoolean, kText };

struct SettingKey {
  std::string_view section;  // kSettingsSection or kMqttSection
  std::string_view name;
  KeyType type;
  // What a settings file holds for the default. The reader takes it for a
  // missing key; for a text key it is also what a missing key reads as,
  // while an empty value stays empty. Empty where the default is worked out
  // (a topic from the host's name, say) or is "none".
  std::string_view file_default;
  // The default as a person is told it, where it is no text a file could
  // hold; empty: `file_default` (or "empty").
  std::string_view told_default;
  // What the key does, in plain words: the comment above the key in a
  // settings file, its item in --help and the manual, the start of its row
  // on the settings page.
  std::string_view help;
  // More for the settings page (Markdown), after `help`; may be empty.
  std::string_view more;
  // Takes the looked-up value (the file's text, or `file_default` for a
  // missing text key, or "" for a missing number) into `into`.
  void (*read)(const SettingKey& key, const std::string& value, SettingsBeingRead& into);
  // A default that differs between the platforms: the rules' field that
  // holds it, in place of `file_default`.
  std::string_view SettingsRules::*platform_default = nullptr;
  // A key that only some platforms read: the rules' field that says so.
  bool SettingsRules::*read_when = nullptr;

  // The default text a settings file holds under `rules`.
  std::string_view FileDefault(const SettingsRules& rules) const {
    return platform_default != nullptr ? rules.*platform_default : file_default;
  }
  bool ReadUnder(const SettingsRules& rules) const {
    return read_when == nullptr || rules.*read_when;
  }
};

// Every key, [General] first, in the order the readers take them and the
// pages list them.
std::span<const SettingKey> SettingKeys();

// Reads the rows of `section` in table order.
void ReadSection(ProfileReader& profile, std::string_view section, SettingsBeingRead& into);

// A settings file that holds every key `rules` reads, each after a comment
// line made from its help, with its default or, in place of the default,
// the value `values` gives it. Each line of `head` goes first as a comment.
struct SettingsFileValues {
  std::string_view head;
  std::span<const std::pair<std::string_view, std::string_view>> values;
};
std::string SettingsFileText(const SettingsRules& rules, const SettingsFileValues& values);

}  // namespace scrivlet
