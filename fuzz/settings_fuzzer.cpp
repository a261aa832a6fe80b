// The settings reader on arbitrary files. The input is the file. Every lookup
// is held against a plain model that decodes the whole file at once, splits
// it into lines and applies the profile rules; the reader itself streams the
// file through a fixed buffer, so a second reading puts a chosen byte of the
// file on that buffer's edge. The integer rules are held against a model of
// their own, and LoadSettings against both; LoadMqttSettings is held to what
// a broker and libmosquitto take from it.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "config/ini_document.h"
#include "config/ini_integer.h"
#include "config/mqtt_settings.h"
#include "config/profile_reader.h"
#include "config/setting_keys.h"
#include "config/settings.h"
#include "config/windows_path.h"
#include "fuzz_check.h"

namespace scrivlet {
namespace {

// The reader's read size: a document longer than this is read in parts.
constexpr std::size_t kReadBuffer = 64 * 1024;

// ------------------------------------------------------------ the model

void PutUtf8(std::uint32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The whole document as 8-bit text: UTF-16 (by its mark) becomes UTF-8, with
// U+FFFD for a surrogate without its partner; a UTF-8 mark is dropped.
std::string Decode(std::string_view doc) {
  const bool le = doc.substr(0, 2) == "\xFF\xFE";
  const bool be = doc.substr(0, 2) == "\xFE\xFF";
  if (!le && !be) return std::string(doc.substr(doc.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0));
  std::vector<std::uint32_t> units;
  for (std::size_t i = 2; i + 1 < doc.size(); i += 2) {
    const auto a = static_cast<unsigned char>(doc[i]);
    const auto b = static_cast<unsigned char>(doc[i + 1]);
    units.push_back(le ? (std::uint32_t{b} << 8 | a) : (std::uint32_t{a} << 8 | b));
  }
  std::string out;
  for (std::size_t i = 0; i < units.size(); ++i) {
    const std::uint32_t u = units[i];
    const bool high = u >= 0xD800 && u <= 0xDBFF;
    const bool low = u >= 0xDC00 && u <= 0xDFFF;
    if (high && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      PutUtf8(0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00), out);
      ++i;
    } else {
      PutUtf8(high || low ? 0xFFFD : u, out);
    }
  }
  return out;
}

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\x1a'; }

std::string Trimmed(std::string_view s) {
  std::size_t b = 0;
  std::size_t e = s.size();
  while (b < e && Blank(s[b])) ++b;
  while (e > b && Blank(s[e - 1])) --e;
  return std::string(s.substr(b, e - b));
}

std::string Name(std::string_view s) {
  std::string t = Trimmed(s);
  t.resize(std::min(t.size(), t.find('\0')));
  for (char& c : t) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return t;
}

// One input is looked up for dozens of keys: its decoding is kept for the
// next look-up of the same document.
const std::string& Decoded(std::string_view doc) {
  static std::string last_doc;
  static std::string last_text;
  if (doc != last_doc || last_doc.empty()) {
    last_doc.assign(doc);
    last_text = Decode(doc);
  }
  return last_text;
}

std::optional<std::string> ModelLookup(std::string_view doc, std::string_view section,
                                       std::string_view key) {
  const std::string& text = Decoded(doc);
  const std::string want_section = Name(section);
  const std::string want_key = Name(key);
  int state = 0;  // 0 before the section, 1 inside it, 2 after it
  std::size_t start = 0;
  while (start <= text.size() && state < 2) {
    std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    const std::string line = Trimmed(std::string_view(text).substr(start, end - start));
    start = end + 1;
    if (line.empty()) continue;
    if (line[0] == '[' && line.find(']') != std::string::npos) {
      if (state == 1) {
        state = 2;
      } else if (Name(line.substr(1, line.rfind(']') - 1)) == want_section) {
        state = 1;
      }
      continue;
    }
    if (state != 1) continue;
    const std::size_t eq = line.find('=');
    if (Name(line.substr(0, eq)) != want_key) continue;
    if (eq == std::string::npos) return std::nullopt;
    std::string value = Trimmed(line.substr(eq + 1));
    value.resize(std::min(value.size(), value.find('\0')));
    if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0]) {
      value = value.substr(1, value.size() - 2);
    }
    value.resize(std::min<std::size_t>(value.size(), ProfileReader::kMaxValueLength));
    return value;
  }
  return std::nullopt;
}

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The integer rules by counting digits instead of watching for overflow.
std::optional<std::int32_t> ModelInteger(std::string_view t) {
  while (!t.empty() && t[0] == ' ') t.remove_prefix(1);
  std::string_view hex;
  bool is_hex = true;
  if (t.substr(0, 2) == "0x" || t.substr(0, 2) == "0X") {
    hex = t.substr(2);
  } else if (!t.empty() && (t[0] == '$' || t[0] == 'x' || t[0] == 'X')) {
    hex = t.substr(1);
  } else {
    is_hex = false;
  }
  if (is_hex) {
    if (hex.empty()) return std::nullopt;
    for (const char c : hex) {
      if (!IsHexDigit(c)) return std::nullopt;
    }
    while (hex.size() > 1 && hex[0] == '0') hex.remove_prefix(1);
    if (hex.size() > 8) return std::nullopt;
    const auto bits =
        static_cast<std::uint32_t>(std::strtoul(std::string(hex).c_str(), nullptr, 16));
    return static_cast<std::int32_t>(bits);
  }
  const bool negative = !t.empty() && t[0] == '-';
  if (!t.empty() && (t[0] == '-' || t[0] == '+')) t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  for (const char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  while (t.size() > 1 && t[0] == '0') t.remove_prefix(1);
  if (t.size() > 10) return std::nullopt;
  const long long magnitude = std::stoll(std::string(t));
  const long long value = negative ? -magnitude : magnitude;
  if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

// ------------------------------------------------------------ the reader

std::optional<std::string> Lookup(const std::string& doc, std::string_view section,
                                  std::string_view key) {
  std::istringstream in(doc);
  return FindIniValue(in, section, key);
}

// The profile reader of the platform, over the document in memory.
class MemoryProfile final : public ProfileReader {
 public:
  explicit MemoryProfile(const std::string& doc) : doc_(doc) {}
  std::string ReadString(std::string_view section, std::string_view key,
                         std::string_view fallback) override {
    return Lookup(doc_, section, key).value_or(std::string(fallback));
  }

 private:
  const std::string& doc_;
};

// `doc` with a comment line in front, long enough that byte `at` of `doc`
// is the first of the reader's second buffer. The filler goes after the
// byte-order mark, in the document's own encoding.
std::string WithEdgeAt(std::string_view doc, std::size_t at) {
  std::size_t mark = 0;
  bool utf16 = false;
  if (doc.substr(0, 2) == "\xFF\xFE" || doc.substr(0, 2) == "\xFE\xFF") {
    mark = 2;
    utf16 = true;
  } else if (doc.substr(0, 3) == "\xEF\xBB\xBF") {
    mark = 3;
  }
  at = std::max(at, mark);
  std::size_t filler = kReadBuffer - at;   // bytes inserted at `mark`
  if (utf16 && filler % 2 != 0) --filler;  // whole code units only
  std::string line;
  const bool le = doc.substr(0, 2) == "\xFF\xFE";
  for (std::size_t i = 0; i + (utf16 ? 2 : 1) <= filler; i += utf16 ? 2 : 1) {
    const char c = i + (utf16 ? 2 : 1) >= filler ? '\n' : ';';
    if (!utf16) {
      line += c;
    } else if (le) {
      line += c;
      line += '\0';
    } else {
      line += '\0';
      line += c;
    }
  }
  std::string out(doc.substr(0, mark));
  out += line;
  out += doc.substr(mark);
  return out;
}

void CheckLookup(const std::string& doc, std::string_view section, std::string_view key) {
  const auto got = Lookup(doc, section, key);
  const auto want = ModelLookup(doc, section, key);
  FUZZ_CHECK(got.has_value() == want.has_value());
  if (got) FUZZ_CHECK(*got == *want);
}

void CheckInteger(std::string_view text) {
  FUZZ_CHECK(ParseIniInteger(text) == ModelInteger(text));
}

// The same settings from the file and from a plain one that holds, for each
// key in the table, what the model finds for it (quoted, so that the reader
// takes it as it stands): the reader must find every key the model finds,
// whatever stands around it.
// A Password key is no setting but is read to be refused, so it goes along.
std::string PlainFile(const std::string& doc, std::string_view section) {
  std::vector<std::string_view> names;
  for (const SettingKey& key : SettingKeys()) {
    if (key.section == section) names.push_back(key.name);
  }
  if (section == kMqttSection) names.push_back("Password");
  std::string plain = "[" + std::string(section) + "]\n";
  for (const std::string_view name : names) {
    if (const auto value = ModelLookup(doc, section, name)) {
      plain += std::string(name) + "=\"" + *value + "\"\n";
    }
  }
  return plain;
}

void CheckSettings(const std::string& doc, const SettingsRules& rules) {
  MemoryProfile profile(doc);
  const std::string plain_doc = PlainFile(doc, kSettingsSection);
  MemoryProfile plain(plain_doc);
  FUZZ_CHECK(LoadSettings(profile, rules) == LoadSettings(plain, rules));
  // The integer rules: held to their model.
  const Settings s = LoadSettings(profile, rules);
  const auto integer = [&](std::string_view key, std::int32_t fallback) {
    return ModelInteger(ModelLookup(doc, kSettingsSection, key).value_or("")).value_or(fallback);
  };
  FUZZ_CHECK(s.COMPort == integer("COMPort", 1));
  FUZZ_CHECK(s.COMSpeed == integer("COMSpeed", 19200));
  FUZZ_CHECK(s.capture.LogData == (integer("LogData", 1) != 0));
  FUZZ_CHECK(s.capture.LogTimeStamps == integer("LogTimeStamps", 0));
}

// Whatever the file says, what section MQTT gives can be used as it is:
// names a broker takes, a QoS it knows, a host and port when enabled.
void CheckMqttSettings(const std::string& doc, const SettingsRules& rules) {
  MemoryProfile profile(doc);
  const MqttNaming naming{"/app/", "Scrivlet", "host", "/app/Scrivlet.ini"};
  const Noted<MqttSettings> loaded = LoadMqttSettings(profile, rules, naming);
  const MqttSettings& s = loaded.value;
  const std::string plain_doc = PlainFile(doc, kMqttSection);
  MemoryProfile plain(plain_doc);
  FUZZ_CHECK(loaded == LoadMqttSettings(plain, rules, naming));
  FUZZ_CHECK(s.QoS >= 0 && s.QoS <= 2);
  FUZZ_CHECK(!s.Topic.empty() && IsMqttText(s.Topic));
  FUZZ_CHECK(s.Topic.find_first_of("+#") == std::string::npos && s.Topic[0] != '$');
  FUZZ_CHECK(!s.ClientId.empty() && IsMqttText(s.ClientId));
  FUZZ_CHECK(IsMqttText(s.Username));
  if (s.Enabled()) {
    FUZZ_CHECK(!s.BrokerHost.empty() && s.BrokerPort >= 1);
    FUZZ_CHECK(s.Broker == ModelLookup(doc, kMqttSection, "Broker"));
  }
}

}  // namespace
}  // namespace scrivlet

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace scrivlet;
  const std::string doc(reinterpret_cast<const char*>(data), size);

  CheckSettings(doc, kLinuxSettingsRules);
  CheckSettings(doc, kWindowsSettingsRules);
  CheckMqttSettings(doc, PlatformSettingsRules());

  // Names as the caller may pass them: blanks around them are not part of
  // the name.
  CheckLookup(doc, " general\t", "LOGFILE ");
  CheckLookup(doc, "", "");
  CheckLookup(doc, "a", "b");

  // Every value the file holds for a key of its own, as a number too.
  const std::string text = Decode(doc);
  if (const std::size_t eq = text.find('='); eq != std::string::npos) {
    const std::size_t open = text.find('[');
    const std::size_t close = text.find(']', open == std::string::npos ? 0 : open);
    if (open != std::string::npos && close != std::string::npos && close > open) {
      const std::string section = text.substr(open + 1, close - open - 1);
      const std::size_t line = text.find_last_of("\r\n", eq);
      const std::string key = text.substr(line == std::string::npos ? 0 : line + 1,
                                          eq - (line == std::string::npos ? 0 : line + 1));
      // Names reach the reader as C strings do: up to a NUL.
      const auto name = [](const std::string& n) { return n.substr(0, n.find('\0')); };
      CheckLookup(doc, name(section), name(key));
      if (const auto value = ModelLookup(doc, name(section), name(key))) CheckInteger(*value);
    }
  }
  // Each line as a number: the integer rules get text of every shape, not
  // only what stands after a key.
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    CheckInteger(std::string_view(text).substr(start, end - start));
    start = end + 1;
  }

  // The same file across the reader's buffer edge, at a byte the input picks;
  // for one input in four, as a document of 64 KiB costs what 30 small ones do.
  if (size > 0 && data[size - 1] % 4 == 0) {
    const std::string shifted = WithEdgeAt(doc, data[0] % size);
    CheckLookup(shifted, "General", "LogFile");
    CheckLookup(shifted, "General", "COMSpeed");
  }
  return 0;
}
