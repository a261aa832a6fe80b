/*
 * Reads the settings sections through one table of keys and writes settings files from it.
 * ReadSection takes the rows of one section in table order, asks the ProfileReader for each key
 * with the row's fallback and hands the text to the row's read function. That function parses the
 * text into the structures SettingsBeingRead points at and notes a written value that cannot be
 * used. Later MQTT rows read fields that earlier ones set, so the order of CAFile, CertFile,
 * KeyFile and TLS is part of their meaning. SettingsFileText walks the same table to write each
 * key under its help.
 */
#include "config/setting_keys.h"

#include <array>
#include <vector>

#include "config/ini_integer.h"
#include "config/windows_path.h"

namespace scrivlet {
namespace {

// ------------------------------------------------------- value rules

// A number key's value; its default where the text is no number.
std::int32_t Integer(const SettingKey& key, const std::string& value) {
  // The written text is tried first, then file_default, then 0: for COMSpeed, "fast" or the "" of
  // a missing key gives 19200.
  return ParseIniInteger(value).value_or(ParseIniInteger(key.file_default).value_or(0));
}

// Any number but 0 is true, so LogData=2 or -1 keeps the log; text that is no number takes the
// key's default, not false.
bool Boolean(const SettingKey& key, const std::string& value) { return Integer(key, value) != 0; }

// These dereference pointers that stay null unless set for the section being read, so a row may
// only use the accessor of its own section.
Settings& General(SettingsBeingRead& into) { return *into.general; }
CaptureSetup& Capture(SettingsBeingRead& into) { return into.general->capture; }
MqttSettings& Mqtt(SettingsBeingRead& into) { return *into.mqtt; }

// A key whose value only counts when written: a sentence for the user says
// what is used instead when it is written and breaks the rules.
void Note(SettingsBeingRead& into, const SettingKey& key, const std::string& value,
          std::string_view what_instead) {
  // The key's line comes first, then the reason: QoS=3 with "is not 0, 1 or 2; QoS is 1" gives
  // "QoS=3 is not 0, 1 or 2; QoS is 1". notes must be set; LoadSettings leaves it null, and no
  // General row calls this.
  into.notes->push_back(std::string(key.name) + "=" + value + " " + std::string(what_instead));
}

// The longest topic a broker takes, less the longest of our sub-topics.
constexpr std::size_t kMaxTopicLength = 65535 - 7;  // "/status"

// Where `text` breaks the topic rules, or "" when it does not.
std::string TopicProblem(std::string_view text) {
  // The checks run in order and the first that fails is reported: "a/+/b" has a wildcard, "$SYS/x"
  // starts with $, and only a topic passing those and the length is checked as text.
  if (text.find_first_of("+#") != std::string_view::npos) return "has a wildcard (+ or #)";
  if (text.starts_with('$')) return "starts with $, which brokers keep for themselves";
  if (text.size() > kMaxTopicLength) return "is too long";
  if (!IsMqttText(text)) return "is not UTF-8 text without control characters";
  return "";
}

bool IsAbsolute(std::string_view path, const SettingsRules& rules) {
  // Under rules where backslash is a separator only a leading / counts; under the other rules a
  // leading backslash (\pw, \\host\share\pw) or any Windows absolute path counts too.
  if (path.starts_with('/')) return true;
  // On Windows a name from the root of the drive or the network is not
  // under the settings folder either.
  return !rules.backslash_is_separator && (path.starts_with('\\') || IsWindowsAbsolutePath(path));
}

// A file that section MQTT names, under the settings file's folder when
// relative.
std::string MqttFileName(const std::string& value, const SettingsBeingRead& into) {
  // Empty stays empty, so an unset file stays unset, and an absolute name is kept. Otherwise
  // app_dir is joined with no separator added, so it must end in one; naming must be set.
  std::string name = PlatformPath(value, into.rules);
  if (name.empty() || IsAbsolute(name, into.rules)) return name;
  return std::string(into.naming->app_dir) + name;
}

// ------------------------------------------------------- the table

constexpr std::string_view kGeneral = kSettingsSection;
constexpr std::string_view kMqtt = kMqttSection;

using enum KeyType;
using Value = const std::string&;
using Key = const SettingKey&;
using Into = SettingsBeingRead&;

// Within MQTT, CertFile must follow CAFile, KeyFile must follow CertFile, and TLS must follow all
// three, since each reads or overwrites what the earlier rows left.
const std::array kKeys{
    // [General]: the port, then the capture log and the latest-line file.
    SettingKey{kGeneral, "COMPort", kInteger, "1", "", "The serial port's number: 1 is COM1.",
               "It names the device (see \"Which device is opened\") and appears in the failure "
               "message. On Linux, without `COMDevice`, port *n* is `/dev/ttyS<n-1>`",
               [](Key k, Value v, Into in) { General(in).COMPort = Integer(k, v); }},
    SettingKey{kGeneral, "COMSpeed", kInteger, "19200", "",
               "Bits per second; the line is 8N1 without flow control.",
               "Applied exactly: any rate the device accepts, standard or not",
               [](Key k, Value v, Into in) { General(in).COMSpeed = Integer(k, v); }},
    SettingKey{kGeneral, "LogData", kBoolean, "1", "", "1 keeps the capture log, 0 does not.", "",
               [](Key k, Value v, Into in) { Capture(in).LogData = Boolean(k, v); }},
    SettingKey{kGeneral, "LogFile", kText, "Scrivlet.log", "",
               "The capture log; a relative name is under the settings file's folder.",
               "An empty value means no capture log",
               [](Key, Value v, Into in) { Capture(in).LogFile = PlatformPath(v, in.rules); }},
    SettingKey{kGeneral, "LogTimeStamps", kInteger, "0", "",
               "Least milliseconds between timestamp headers in the log; 0 or less: none.",
               "Measured on a monotonic clock, so setting the clock back does not silence them",
               [](Key k, Value v, Into in) { Capture(in).LogTimeStamps = Integer(k, v); }},
    SettingKey{kGeneral, "OutputFile", kText, "",
               "`output.txt` on Linux, `C:\\output.txt` on Windows",
               "The latest-line file: the newest whole line, for other programs.",
               "A relative name is under the settings file's folder, as for `LogFile`",
               [](Key, Value v, Into in) { Capture(in).OutputFile = PlatformPath(v, in.rules); },
               &SettingsRules::default_output_file},
    SettingKey{kGeneral, "COMDevice", kText, "", "",
               "Linux: the device to open; a %d in it is replaced by COMPort.",
               "Not read on Windows. See \"Which device is opened\"",
               [](Key, Value v, Into in) { General(in).COMDevice = v; }, nullptr,
               &SettingsRules::reads_device_key},
    SettingKey{kGeneral, "Reconnect", kBoolean, "1", "",
               "1 reopens a port whose device went away once it is back; 0 does not.",
               "The loss is reported either way",
               [](Key k, Value v, Into in) { General(in).Reconnect = Boolean(k, v); }},
    SettingKey{kGeneral, "LineEnd", kText, "CR", "",
               "What ends a line: CR, LF, or Any (CR, LF or CR LF).",
               "For the latest-line file and what is published; the capture log is not affected. "
               "`Any`: CR, LF or CR LF each end one line, and CR LF is one ending, also when split "
               "between two reads. Letter case is ignored; anything else gives `CR`",
               [](Key k, Value v, Into in) {
                 // The fallback is file_default parsed, so "crlf", "" or any other unknown text
                 // gives CR.
                 Capture(in).LineEnd = ParseLineEnd(v, ParseLineEnd(k.file_default, {}));
               }},
    SettingKey{kGeneral, "LogSplit", kText, "none", "",
               "A new log file daily, hourly or at a size such as 100M; none: one file.",
               "A size is a whole number of bytes, or of K, M or G, at least 1K. Each part is "
               "named with the date (and hour, or the time for sizes) before the extension, "
               "`Scrivlet-2026-12-14.log`; the switch comes between two reads, never inside a "
               "header or a read, and each part starts with a header when headers are on. A part "
               "whose name is taken already (by an earlier part after the clock went back, or by "
               "another user's file or link) is written under the next free name with a suffix, "
               "`Scrivlet-2026-12-14-1.log`, `-2`, ..., never into the file holding the name. A "
               "part that cannot be opened is tried again every second; meanwhile up to 1 MiB of "
               "what arrives is kept for it, and the failure and the recovery are each said once",
               [](Key k, Value v, Into in) {
                 // Parsing file_default against the current split first keeps its keep field and
                 // gives what a bad value falls back to: "100M" gives a size of 104857600, while
                 // "512" is under 1K and gives none.
                 LogSplit& split = Capture(in).LogSplit;
                 split = ParseLogSplit(v, ParseLogSplit(k.file_default, split));
               }},
    SettingKey{kGeneral, "LogKeep", kInteger, "0", "",
               "With LogSplit: how many parts of the log are kept; 0 or less: all.",
               "The newest by when they were begun are kept (not by name: names follow local time, "
               "which goes back in autumn); older parts are removed. Only regular files of the "
               "user the program runs as, named exactly as this log names its parts, are counted "
               "and removed; links and other users' files are left alone",
               [](Key k, Value v, Into in) { Capture(in).LogSplit.keep = Integer(k, v); }},
    SettingKey{kGeneral, "ValuePattern", kText, "", "",
               "Where the reading is in a line: a regular expression with one group ( ).",
               "Empty: the first number of the line, with the letters after it as its unit. A "
               "pattern is ECMAScript, as in `W:\\s*(\\S+)`; the group's text is read as a line "
               "is. A value that is no such pattern is said once at start, and the first number "
               "is read",
               [](Key, Value v, Into in) { General(in).ValuePattern = v; }},

    // [MQTT]: publishing to a broker. Values that cannot work are said once.
    SettingKey{kMqtt, "Broker", kText, "", "",
               "The MQTT broker, host or host:port; empty: nothing is published.",
               "An IPv6 address in brackets: `[fd00::5]:1883`. The port defaults to 1883, or 8883 "
               "with TLS. A value that is no host and port is said once and nothing is published",
               [](Key, Value v, Into in) { Mqtt(in).Broker = v; }},
    SettingKey{kMqtt, "Topic", kText, "", "`scrivlet/<host name>/<instance>`",
               "The topics' common start, before /latest, /lines and /status.",
               "`<instance>` is the settings file's name without `.ini` (`Scrivlet`). A topic with "
               "`+` or `#`, starting with `$`, or no UTF-8 "
               "text gives the default",
               [](Key k, Value v, Into in) {
                 // An empty value keeps whatever Topic already holds, without a note; a rejected
                 // one leaves it too, and the note quotes it.
                 if (v.empty()) return;
                 if (const std::string problem = TopicProblem(v); problem.empty()) {
                   Mqtt(in).Topic = v;
                 } else {
                   Note(in, k, v, problem + "; the topic is " + Mqtt(in).Topic);
                 }
               }},
    SettingKey{kMqtt, "ClientId", kText, "", "`scrivlet-<host name>-<instance>-<hash>`",
               "How the broker knows this program.",
               "`<hash>` is 8 hex digits of the settings file's full path, so copies never share "
               "one, even with settings files of one name in two folders. Two programs with one "
               "identifier push each other off: one set by hand must differ between copies",
               [](Key k, Value v, Into in) {
                 // As for Topic: empty keeps the ClientId already set, and unusable text is noted
                 // with it.
                 if (v.empty()) return;
                 if (IsMqttText(v)) {
                   Mqtt(in).ClientId = v;
                 } else {
                   Note(in, k, v,
                        "is not UTF-8 text without control characters; the client is " +
                            Mqtt(in).ClientId);
                 }
               }},
    SettingKey{kMqtt, "Username", kText, "", "", "The user name to log on with; empty: none.", "",
               [](Key k, Value v, Into in) {
                 // Unlike Topic and ClientId, an empty value is not skipped here but goes through
                 // IsMqttText like any other.
                 if (IsMqttText(v)) {
                   Mqtt(in).Username = v;
                 } else {
                   Note(in, k, v,
                        "is not UTF-8 text without control characters; no user name is sent");
                 }
               }},
    SettingKey{kMqtt, "PasswordFile", kText, "", "",
               "A file whose first line is the password, readable by its owner only.",
               "Relative names are under the settings file's folder. On Linux it must be a regular "
               "file of the user running the program that nobody else may read or write (`chmod "
               "600`); on Windows its access list may let nobody read it but the user, SYSTEM and "
               "the Administrators (`icacls mqtt.pw /inheritance:r /grant:r \"%USERNAME%:R\"`). "
               "Otherwise it is refused, said once, and nothing is published; a password is never "
               "written in the settings file itself (a `Password` key is not read, and said so). A "
               "symbolic link is followed only when it belongs to the user running the program or "
               "root, as for `LogFile` and `OutputFile`",
               [](Key, Value v, Into in) { Mqtt(in).PasswordFile = MqttFileName(v, in); }},
    SettingKey{kMqtt, "CAFile", kText, "", "",
               "CA certificates (PEM) to check the broker's against; empty: the system's.",
               "The system's: the folder `SSL_CERT_DIR` names, else `/etc/ssl/certs`",
               [](Key, Value v, Into in) {
                 // CAFile alone decides TLS at this point, turning it off when empty; CertFile and
                 // the TLS key, read later, may change it again.
                 Mqtt(in).CAFile = MqttFileName(v, in);
                 Mqtt(in).TLS = !Mqtt(in).CAFile.empty();
               }},
    SettingKey{kMqtt, "CertFile", kText, "", "",
               "A client certificate (PEM) for brokers that want one; with KeyFile.",
               "Relative names are under the settings file's folder. Sent in the TLS handshake "
               "to a broker that asks for a client certificate (mosquitto's `require_certificate "
               "true`); given without `KeyFile` it is not used, and said so",
               [](Key, Value v, Into in) {
                 // A client certificate turns TLS on but never off, so a CAFile already read keeps
                 // it on.
                 Mqtt(in).CertFile = MqttFileName(v, in);
                 if (!Mqtt(in).CertFile.empty()) Mqtt(in).TLS = true;
               }},
    SettingKey{kMqtt, "KeyFile", kText, "", "",
               "The private key (PEM, unencrypted) of CertFile, readable by its owner only.",
               "Relative names are under the settings file's folder. It follows the rules of "
               "`PasswordFile`: a file of the user running the program that nobody else may "
               "read, or it is refused, said once, and nothing is published",
               [](Key k, Value v, Into in) {
                 // When both files are set, or neither, nothing changes here.
                 MqttSettings& m = Mqtt(in);
                 m.KeyFile = MqttFileName(v, in);
                 // One without the other is no client certificate at all.
                 if (m.CertFile.empty() && !m.KeyFile.empty()) {
                   Note(in, k, v, "is not used without CertFile=");
                   m.KeyFile.clear();
                 } else if (!m.CertFile.empty() && m.KeyFile.empty()) {
                   // The note names CertFile, not this key, so it is built by hand; dropping the
                   // certificate also drops the TLS it turned on, unless CAFile asked for it.
                   in.notes->push_back("CertFile=" + m.CertFile +
                                       " is not used without KeyFile=; no client certificate is "
                                       "sent");
                   m.CertFile.clear();
                   m.TLS = !m.CAFile.empty();
                 }
               }},
    SettingKey{kMqtt, "TLS", kBoolean, "", "1 when `CAFile` or `CertFile` is set, else 0",
               "1 connects over TLS; the certificate must name the Broker's host.", "",
               [](Key k, Value v, Into in) {
                 // A number sets TLS outright, so TLS=0 overrides CAFile and CertFile and TLS=1
                 // needs neither; an empty value keeps what those rows gave, and other text is
                 // noted with it.
                 if (const auto tls = ParseIniInteger(v)) {
                   Mqtt(in).TLS = *tls != 0;
                 } else if (!v.empty()) {
                   Note(in, k, v,
                        std::string("is no number; TLS is ") + (Mqtt(in).TLS ? "on" : "off"));
                 }
                 // After the KeyFile row both files are set or both are empty, so clearing both
                 // removes the pair and a key file never stays alone.
                 if (!Mqtt(in).TLS && !Mqtt(in).CertFile.empty()) {
                   in.notes->push_back("CertFile=" + Mqtt(in).CertFile +
                                       " is not used with TLS=0; no client certificate is sent");
                   Mqtt(in).CertFile.clear();
                   Mqtt(in).KeyFile.clear();
                 }
               }},
    SettingKey{kMqtt, "Lines", kBoolean, "0", "",
               "1 also publishes every line, on the topic's /lines.", "",
               [](Key k, Value v, Into in) {
                 // Text that is no number gives Boolean's default of 0, which the note states; an
                 // empty value gives it silently.
                 Mqtt(in).Lines = Boolean(k, v);
                 if (!v.empty() && !ParseIniInteger(v)) {
                   Note(in, k, v, "is no number; lines are not published");
                 }
               }},
    SettingKey{kMqtt, "QoS", kInteger, "1", "",
               "MQTT quality of service of every message: 0, 1 or 2.", "Other values give 1",
               [](Key k, Value v, Into in) {
                 // Integer with "" yields file_default, 1. Traced: "2" gives 2; "3" is out of
                 // range and notes "is not 0, 1 or 2; QoS is 1"; "x" notes "is no number"; empty
                 // takes 1 without a note.
                 const std::int32_t fallback = Integer(k, "");
                 const auto qos = ParseIniInteger(v);
                 const bool usable = qos && *qos >= 0 && *qos <= 2;
                 Mqtt(in).QoS = usable ? *qos : fallback;
                 if (usable || v.empty()) return;
                 Note(in, k, v,
                      std::string(qos ? "is not 0, 1 or 2" : "is no number") + "; QoS is " +
                          std::to_string(fallback));
               }},
};

// `text` cut into lines of at most `width` characters at blanks.
std::vector<std::string> Wrapped(std::string_view text, std::size_t width) {
  // Starts with one empty line, so empty text still gives one line.
  std::vector<std::string> lines(1);
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(' ', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view word = text.substr(start, end - start);
    // A word opens a new line only when the current one holds something and the word would pass
    // width, so a longer word stands alone. Width 10, "aa bbb cccc dd": "aa bbb", then "cccc dd".
    if (!lines.back().empty() && lines.back().size() + 1 + word.size() > width)
      lines.emplace_back();
    if (!lines.back().empty()) lines.back() += ' ';
    lines.back() += word;
    // Steps over one blank; a second blank in a row makes an empty word that adds a blank, so runs
    // of blanks are kept within a line.
    start = end + 1;
  }
  return lines;
}

}  // namespace

// The table has static storage, so the span stays valid for the whole program.
std::span<const SettingKey> SettingKeys() { return kKeys; }

void ReadSection(ProfileReader& profile, std::string_view section, SettingsBeingRead& into) {
  for (const SettingKey& key : kKeys) {
    // Rows of other sections and rows the rules do not read, such as COMDevice under the Windows
    // rules, are skipped, so their fields keep what they held.
    if (key.section != section || !key.ReadUnder(into.rules)) continue;
    // A missing text key reads as its default, an empty one as empty; a
    // number is no number either way.
    const std::string_view fallback = key.type == kText ? key.FileDefault(into.rules) : "";
    // The section's target must be set: General rows write through general, MQTT rows through
    // mqtt, and MQTT rows also use naming and notes.
    key.read(key, profile.ReadString(section, key.name, fallback), into);
  }
}

std::string SettingsFileText(const SettingsRules& rules, const SettingsFileValues& values) {
  std::string text;
  std::size_t start = 0;
  // Each line of head becomes a "; " comment; a head ending in a newline adds no empty comment
  // after it, and an empty head adds nothing.
  while (start < values.head.size()) {
    std::size_t end = values.head.find('\n', start);
    if (end == std::string_view::npos) end = values.head.size();
    text += "; ";
    text += values.head.substr(start, end - start);
    text += '\n';
    start = end + 1;
  }
  std::string_view section;
  for (const SettingKey& key : kKeys) {
    if (!key.ReadUnder(rules)) continue;
    // A header is written whenever the section changes; the first row always opens one, as section
    // starts empty.
    if (key.section != section) {
      section = key.section;
      text.append("[").append(section).append("]\n");
    }
    // Wrapping at 76 keeps each comment line, with its "; ", within 78 columns.
    for (const std::string& line : Wrapped(key.help, 76)) text.append("; ").append(line) += '\n';
    std::string_view value = key.FileDefault(rules);
    // No break: where values names a key twice, the later pair wins; an empty given value is
    // written as empty, and names of no key read under the rules are ignored.
    for (const auto& [name, given] : values.values) {
      if (name == key.name) value = given;
    }
    text.append(key.name).append("=").append(value) += '\n';
  }
  return text;
}

}  // namespace scrivlet
