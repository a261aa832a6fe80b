#pragma once
// The settings of publishing to an MQTT broker: section [MQTT] of the
// settings file, read by the rules of [General]. Without a Broker nothing is
// published and the program behaves as if the section were not there.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "config/profile_reader.h"
#include "config/settings.h"

namespace scrivlet {

inline constexpr std::string_view kMqttSection = "MQTT";
inline constexpr std::uint16_t kMqttPort = 1883;
inline constexpr std::uint16_t kMqttTlsPort = 8883;

// Fields named as the keys, and BrokerHost/BrokerPort as Broker reads.
struct MqttSettings {
  std::string Broker;  // host[:port] as written; empty: no publishing
  std::string BrokerHost;
  std::uint16_t BrokerPort = kMqttPort;
  std::string Topic;     // the topics are Topic + "/latest", "/lines", "/status"
  std::string ClientId;  // how the broker knows this program
  std::string Username;  // empty: none
  // A file holding the password (its first line), readable by its owner only:
  // a password never stands in the settings file. Relative to AppDir; empty:
  // no password.
  std::string PasswordFile;
  // CA certificates to check the broker's certificate against, relative to
  // AppDir; empty: the system's own.
  std::string CAFile;
  // A client certificate (PEM) and its private key, for brokers that want
  // one: both or neither, relative to AppDir. The key file follows the
  // PasswordFile rules.
  std::string CertFile;
  std::string KeyFile;
  bool TLS = false;    // on by default when CAFile or CertFile is given
  bool Lines = false;  // also publish every line on Topic + "/lines"
  std::int32_t QoS = 1;
  bool Enabled() const { return !Broker.empty(); }
  bool operator==(const MqttSettings&) const = default;
  // "host:port", as messages and the state name the broker.
  std::string BrokerLabel() const;
};

// Where the defaults come from. `instance` is the settings file's name
// without its extension ("Scrivlet" for Scrivlet.ini); `identity` tells
// this instance from every other on the host, settings files of one name
// in two folders included: the settings file's canonical absolute path.
struct MqttNaming {
  std::string_view app_dir;  // relative file names are taken under it
  std::string_view instance;
  std::string_view host_name;
  std::string_view identity;
};

// Reads section MQTT: names of section and keys ignore case, integers and
// booleans follow the [General] rules, and a value that cannot work gives
// the key's default, with a note for the program to say once at start (a
// Topic with a wildcard, a QoS of 3, a password in the file itself). Values
// the [General] rules would silently turn into defaults are noted too: a
// user who wrote them expects them to count. Topic defaults to
// "scrivlet/<host name>/<instance>", ClientId to
// "scrivlet-<host name>-<instance>-<8 hex digits of the identity's hash>":
// a broker drops a client when another connects with its identifier.
Noted<MqttSettings> LoadMqttSettings(ProfileReader& profile, const SettingsRules& rules,
                                     const MqttNaming& naming);

// Whether `text` may stand in an MQTT topic, client identifier or user name:
// UTF-8 of at most 65535 bytes without control characters, NUL, surrogates
// or non-characters (what brokers refuse).
bool IsMqttText(std::string_view text);

}  // namespace scrivlet
