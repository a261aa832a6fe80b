#include "config/mqtt_settings.h"

#include <optional>

#include "base/stable_hash.h"
#include "config/ini_integer.h"
#include "config/setting_keys.h"

namespace scrivlet {
namespace {

// A host or instance name as one level of a topic: wildcards, separators and
// control characters become "_", and so does all non-ASCII text that is no
// valid UTF-8 (a Windows host name in its code page).
std::string TopicLevel(std::string_view name) {
  std::string level;
  for (const char ch : name) {
    const auto byte = static_cast<unsigned char>(ch);
    const bool unfit = ch == '+' || ch == '#' || ch == '/' || byte < 0x20 || byte == 0x7F;
    level.push_back(unfit ? '_' : ch);
  }
  if (!IsMqttText(level)) {
    for (char& ch : level) {
      if (static_cast<unsigned char>(ch) >= 0x80) ch = '_';
    }
  }
  return level.empty() ? "_" : level;
}

struct HostPort {
  std::string host;
  std::optional<std::uint16_t> port;
};

// "host", "host:port", "[v6 address]" or "[v6 address]:port"; a bare IPv6
// address has more than one colon and no port.
std::optional<HostPort> ParseBroker(std::string_view text) {
  HostPort out;
  std::string_view port_text;
  bool has_port = false;
  if (text.starts_with('[')) {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    out.host = std::string(text.substr(1, close - 1));
    const std::string_view rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (!rest.starts_with(':')) return std::nullopt;
      port_text = rest.substr(1);
      has_port = true;
    }
  } else if (const std::size_t colon = text.find(':');
             colon != std::string_view::npos &&
             text.find(':', colon + 1) == std::string_view::npos) {
    out.host = std::string(text.substr(0, colon));
    port_text = text.substr(colon + 1);
    has_port = true;
  } else {
    out.host = std::string(text);
  }
  if (out.host.empty()) return std::nullopt;
  for (const char ch : out.host) {
    if (static_cast<unsigned char>(ch) <= ' ' || ch == '/') return std::nullopt;
  }
  if (has_port) {
    const auto port = ParseIniInteger(port_text);
    if (!port || *port < 1 || *port > 65535) return std::nullopt;
    out.port = static_cast<std::uint16_t>(*port);
  }
  return out;
}

// The same on every platform and in every run, so a broker's log names the
// instance alike from one start to the next.
std::string ShortHash(std::string_view text) { return HexDigits(StableHash32(text), 8); }

}  // namespace

std::string MqttSettings::BrokerLabel() const {
  const bool v6 = BrokerHost.find(':') != std::string::npos;
  return (v6 ? "[" + BrokerHost + "]" : BrokerHost) + ":" + std::to_string(BrokerPort);
}

Noted<MqttSettings> LoadMqttSettings(ProfileReader& profile, const SettingsRules& rules,
                                     const MqttNaming& naming) {
  Noted<MqttSettings> loaded;
  MqttSettings& s = loaded.value;
  // What the rows tell the user names these when a written value cannot work.
  const std::string host_level = TopicLevel(naming.host_name);
  const std::string instance_level = TopicLevel(naming.instance);
  s.Topic = "scrivlet/" + host_level + "/" + instance_level;
  s.ClientId = "scrivlet-" + host_level + "-" + instance_level + "-" + ShortHash(naming.identity);

  SettingsBeingRead into{.rules = rules, .mqtt = &s, .naming = &naming, .notes = &loaded.notes};
  ReadSection(profile, kMqttSection, into);

  // The port follows TLS, which the rows read after Broker.
  if (!s.Broker.empty()) {
    if (const auto address = ParseBroker(s.Broker)) {
      s.BrokerHost = address->host;
      s.BrokerPort = address->port.value_or(s.TLS ? kMqttTlsPort : kMqttPort);
    } else {
      loaded.notes.push_back(
          "Broker=" + s.Broker +
          " is not host[:port] with a port from 1 to 65535; nothing is published");
      s.Broker.clear();
    }
  }
  if (!profile.ReadString(kMqttSection, "Password", "").empty()) {
    // Not read at all: a password in a file that others may read is no
    // secret, and the program must not make it look like one.
    loaded.notes.push_back(
        "Password= in the settings file is not used; put the password in a file that only you "
        "can read and name it in PasswordFile=");
  }
  return loaded;
}

bool IsMqttText(std::string_view text) {
  if (text.size() > 65535) return false;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length;
    std::uint32_t cp;
    if (lead < 0x80) {
      length = 1;
      cp = lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      cp = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      cp = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      cp = lead & 0x07u;
    } else {
      return false;
    }
    if (text.size() - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (next & 0x3Fu);
    }
    const bool overlong = (length == 3 && cp < 0x800) || (length == 4 && cp < 0x10000);
    const bool surrogate = cp >= 0xD800 && cp <= 0xDFFF;
    const bool non_character =
        (cp >= 0xFDD0 && cp <= 0xFDEF) || (cp & 0xFFFF) == 0xFFFE || (cp & 0xFFFF) == 0xFFFF;
    const bool control = cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F);
    if (overlong || surrogate || non_character || control || cp > 0x10FFFF) return false;
    i += length;
  }
  return true;
}

}  // namespace scrivlet
