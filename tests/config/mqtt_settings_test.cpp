// Section [MQTT] through the platform's own profile reader, as the program
// reads it: names ignore case, numbers follow the [General] rules, and what
// cannot work gives the default with a sentence that says so.

#include "config/mqtt_settings.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/temp_dir.h"

namespace scrivlet {
namespace {

const SettingsRules& kWindowsRules = kWindowsSettingsRules;
const SettingsRules& kLinuxRules = kLinuxSettingsRules;

class MqttSettingsTest : public ::testing::Test {
 protected:
  // Overwrites the fixture's one settings file and loads it with AppDir /opt/app/, instance
  // Scrivlet, host scale-pc and the file's path. The expected default topic and client id below
  // come from these.
  Noted<MqttSettings> Load(const std::string& text, const SettingsRules& rules = kLinuxRules) {
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << text;
    return LoadMqttSettings(*OpenProfile(path_).value, rules,
                            {"/opt/app/", "Scrivlet", "scale-pc", "/opt/app/Scrivlet.ini"});
  }

  test_support::TempDir dir_;
  // Declared after dir_, so dir_ already exists when this initialiser runs.
  std::string path_ = dir_.path() + "Scrivlet.ini";
};

// An empty file, a file without [MQTT], a section without Broker, and an empty Broker all leave
// publishing off without a note.
TEST_F(MqttSettingsTest, WithoutTheSectionNothingIsPublished) {
  for (const char* text :
       {"", "[General]\nCOMPort=3\n", "[MQTT]\nTopic=a/b\n", "[MQTT]\nBroker=\n"}) {
    const auto [s, notes] = Load(text);
    EXPECT_FALSE(s.Enabled()) << text;
    EXPECT_TRUE(notes.empty()) << text;
  }
  // The other fields still get their defaults when publishing is off; the hex tail of the client
  // id depends on the settings file path, as TheDefaultClientIdIsTheSettingsFilesOwn checks.
  const auto [s, notes] = Load("");
  EXPECT_EQ(s.Topic, "scrivlet/scale-pc/Scrivlet");
  EXPECT_EQ(s.ClientId, "scrivlet-scale-pc-Scrivlet-a87aa98c");
  EXPECT_EQ(s.QoS, 1);
  EXPECT_FALSE(s.Lines);
  EXPECT_FALSE(s.TLS);
  EXPECT_EQ(s.Username, "");
  EXPECT_EQ(s.PasswordFile, "");
  EXPECT_EQ(s.CAFile, "");
}

TEST_F(MqttSettingsTest, ReadsEveryKeyWithNamesInAnyCase) {
  // The section and key names match in any case; the Broker under [General] is ignored; LINES=$1
  // follows the integer rules, so hex 1 turns it on.
  const auto [s, notes] = Load(
      "[General]\nBroker=wrong\n[mqtt]\nBROKER=broker.lan:1884\ntopic=plant/scale 1\n"
      "ClientID=scale-one\nUserName=ann\npasswordfile=secret\\mqtt.pw\nCAfile=/etc/ca.pem\n"
      "tls=0\nLINES=$1\nqos=2\n");
  EXPECT_TRUE(s.Enabled());
  EXPECT_EQ(s.Broker, "broker.lan:1884");
  EXPECT_EQ(s.BrokerHost, "broker.lan");
  EXPECT_EQ(s.BrokerPort, 1884);
  EXPECT_EQ(s.Topic, "plant/scale 1");
  EXPECT_EQ(s.ClientId, "scale-one");
  EXPECT_EQ(s.Username, "ann");
  EXPECT_EQ(s.PasswordFile, "/opt/app/secret/mqtt.pw");  // relative: under AppDir
  EXPECT_EQ(s.CAFile, "/etc/ca.pem");
  EXPECT_FALSE(s.TLS);  // as written, although CAFile is given
  EXPECT_TRUE(s.Lines);
  EXPECT_EQ(s.QoS, 2);
  EXPECT_TRUE(notes.empty());
}

// Under the Windows rules, backslashes stay as written and a drive-letter path counts as absolute;
// the relative PasswordFile still gets AppDir in front. With TLS on and no port, the port is
// kMqttTlsPort.
TEST_F(MqttSettingsTest, WindowsKeepsBackslashesAndItsAbsoluteNames) {
  const auto [s, notes] = Load(
      "[MQTT]\nBroker=h\nPasswordFile=secret\\mqtt.pw\nCAFile=D:\\certs\\ca.pem\n", kWindowsRules);
  EXPECT_EQ(s.PasswordFile, "/opt/app/secret\\mqtt.pw");
  EXPECT_EQ(s.CAFile, "D:\\certs\\ca.pem");
  EXPECT_TRUE(s.TLS);  // a CAFile means TLS unless TLS=0 says otherwise
  EXPECT_EQ(s.BrokerPort, kMqttTlsPort);
}

struct BrokerCase {
  const char* value;
  const char* host;  // nullptr: not usable, nothing published
  int port;
};

// Without TLS the port defaults to 1883; a given port follows the integer rules and must be 1 to
// 65535. Brackets hold an IPv6 host and are dropped from BrokerHost, and an unbracketed "::1" is
// taken whole as a host without port. Hex $22B3 is 8883.
TEST_F(MqttSettingsTest, BrokerAddresses) {
  const BrokerCase cases[] = {
      {"broker", "broker", 1883},
      {"10.0.0.5:8884", "10.0.0.5", 8884},
      {"broker:$22B3", "broker", 8883},  // the integer rules
      {"[::1]:1884", "::1", 1884},
      {"[fe80::1]", "fe80::1", 1883},
      {"::1", "::1", 1883},  // a bare IPv6 address has no port
      {"broker:0", nullptr, 0},
      {"broker:65536", nullptr, 0},
      {"broker:", nullptr, 0},
      {"broker:18 83", nullptr, 0},  // the integer rules: nothing after the digits
      {":1883", nullptr, 0},
      {"[::1", nullptr, 0},
      {"[::1]x", nullptr, 0},
      {"bro ker", nullptr, 0},
      {"mqtt://broker", nullptr, 0},
  };
  for (const BrokerCase& c : cases) {
    const auto [s, notes] = Load(std::string("[MQTT]\nBroker=") + c.value + "\n");
    if (c.host == nullptr) {
      EXPECT_FALSE(s.Enabled()) << c.value;
      ASSERT_EQ(notes.size(), 1u) << c.value;
      // An unusable broker gives exactly one note, and that note says nothing is published.
      EXPECT_NE(notes[0].find("nothing is published"), std::string::npos) << notes[0];
    } else {
      EXPECT_TRUE(s.Enabled()) << c.value;
      EXPECT_EQ(s.BrokerHost, c.host) << c.value;
      EXPECT_EQ(s.BrokerPort, c.port) << c.value;
      EXPECT_TRUE(notes.empty()) << c.value;
    }
  }
  // BrokerLabel puts the brackets back and always shows the port: with TLS=1 and no port it shows
  // 8883.
  EXPECT_EQ(Load("[MQTT]\nBroker=[::1]:1884\n").value.BrokerLabel(), "[::1]:1884");
  EXPECT_EQ(Load("[MQTT]\nBroker=broker\nTLS=1\n").value.BrokerLabel(), "broker:8883");
}

struct NoteCase {
  const char* line;
  const char* says;  // a part of the one note
};

// Each case is one bad value behind a usable Broker. It must give exactly one note, and every
// field must keep its default, the bad key's included.
TEST_F(MqttSettingsTest, ValuesThatCannotWorkGiveTheDefaultAndSaySo) {
  // Topic levels may not hold the wildcards + or #, and may not start with $; topic, client id and
  // user name must be UTF-8 without control bytes such as 0x01 or 0x7F. QoS takes only 0, 1 or 2,
  // and Lines and TLS must be numbers, so yes and on are refused.
  const NoteCase cases[] = {
      {"Topic=plant/+/scale", "wildcard"},
      {"Topic=plant/#", "wildcard"},
      {"Topic=$SYS/x", "starts with $"},
      {"Topic=bad\x01level", "UTF-8"},
      {"Topic=caf\xe9", "UTF-8"},  // a code page's text, no UTF-8
      {"ClientId=bad\x7f", "UTF-8"},
      {"Username=\xff", "UTF-8"},
      {"QoS=3", "not 0, 1 or 2"},
      {"QoS=-1", "not 0, 1 or 2"},
      {"QoS=one", "no number"},
      {"Lines=yes", "no number"},
      {"TLS=on", "no number"},
  };
  for (const NoteCase& c : cases) {
    const auto [s, notes] = Load(std::string("[MQTT]\nBroker=b\n") + c.line + "\n");
    ASSERT_EQ(notes.size(), 1u) << c.line;
    EXPECT_NE(notes[0].find(c.says), std::string::npos) << notes[0];
    EXPECT_EQ(s.Topic, "scrivlet/scale-pc/Scrivlet") << c.line;
    EXPECT_EQ(s.ClientId, "scrivlet-scale-pc-Scrivlet-a87aa98c") << c.line;
    EXPECT_EQ(s.Username, "") << c.line;
    EXPECT_EQ(s.QoS, 1) << c.line;
    EXPECT_FALSE(s.Lines) << c.line;
    EXPECT_FALSE(s.TLS) << c.line;
  }
  // UTF-8 beyond ASCII is fine in a topic.
  EXPECT_EQ(Load("[MQTT]\nTopic=Waage/K\xc3\xbc"
                 "che\n")
                .value.Topic,
            "Waage/K\xc3\xbc"
            "che");
}

struct ClientCertificateCase {
  const char* lines;
  const char* cert;  // what is used: both or neither
  const char* key;
  bool tls;
  const char* says;  // a part of the one note; nullptr: none
};

TEST_F(MqttSettingsTest, AClientCertificateIsBothFilesOverTlsOrNone) {
  // CertFile and KeyFile are used only as a pair and only over TLS, and a pair turns TLS on. A
  // lone file is dropped with one note, and TLS then stays on only for a CAFile. The note on a
  // lone CertFile shows the path joined to AppDir; the note on a lone KeyFile shows the value as
  // written.
  const ClientCertificateCase cases[] = {
      {"CertFile=me.pem\nKeyFile=/keys/me.key\n", "/opt/app/me.pem", "/keys/me.key", true,
       nullptr},  // a certificate means TLS, as a CAFile does
      {"CAFile=ca.pem\nCertFile=me.pem\nKeyFile=me.key\n", "/opt/app/me.pem", "/opt/app/me.key",
       true, nullptr},
      {"CertFile=me.pem\n", "", "", false, "CertFile=/opt/app/me.pem is not used without KeyFile"},
      {"CAFile=ca.pem\nCertFile=me.pem\n", "", "", true, "without KeyFile"},
      {"KeyFile=me.key\n", "", "", false, "KeyFile=me.key is not used without CertFile"},
      {"CertFile=me.pem\nKeyFile=me.key\nTLS=0\n", "", "", false, "is not used with TLS=0"},
  };
  for (const ClientCertificateCase& c : cases) {
    const auto [s, notes] = Load(std::string("[MQTT]\nBroker=b\n") + c.lines);
    EXPECT_EQ(s.CertFile, c.cert) << c.lines;
    EXPECT_EQ(s.KeyFile, c.key) << c.lines;
    EXPECT_EQ(s.TLS, c.tls) << c.lines;
    if (c.says == nullptr) {
      EXPECT_TRUE(notes.empty()) << c.lines;
    } else {
      ASSERT_EQ(notes.size(), 1u) << c.lines;
      EXPECT_NE(notes[0].find(c.says), std::string::npos) << notes[0];
    }
  }
}

TEST_F(MqttSettingsTest, APasswordInTheSettingsFileIsNeverTaken) {
  // A Password key is refused with one note that points to PasswordFile, and that note does not
  // carry the password itself.
  const auto [s, notes] = Load("[MQTT]\nBroker=b\nUsername=ann\nPassword=hunter2\n");
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_NE(notes[0].find("PasswordFile"), std::string::npos);
  EXPECT_EQ(notes[0].find("hunter2"), std::string::npos);
  EXPECT_EQ(s.PasswordFile, "");
}

TEST_F(MqttSettingsTest, DefaultNamesMakeOneTopicLevelOfHostAndInstance) {
  std::ofstream(path_, std::ios::binary | std::ios::trunc) << "[MQTT]\nBroker=b\n";
  // Each byte that cannot stand in one topic level becomes one underscore in both topic and client
  // id: +, # and / here, and also the byte 0xE9 and the control byte 0x01.
  const auto [s, notes] =
      LoadMqttSettings(*OpenProfile(path_).value, kLinuxRules,
                       {"/opt/app/", "my+ini#/x", "h\xe9te\x01", "/srv/b/my+ini#/x.ini"});
  EXPECT_EQ(s.Topic, "scrivlet/h_te_/my_ini__x");
  EXPECT_EQ(s.ClientId, "scrivlet-h_te_-my_ini__x-9f3db8be");
  EXPECT_TRUE(IsMqttText(s.Topic));
  EXPECT_TRUE(notes.empty());
}

// A broker drops a client when another connects with its identifier: two
// instances must never share the default one, not even with settings files
// of one name, and one instance keeps its own from one start to the next.
TEST_F(MqttSettingsTest, TheDefaultClientIdIsTheSettingsFilesOwn) {
  std::ofstream(path_, std::ios::binary | std::ios::trunc) << "[MQTT]\nBroker=b\n";
  // Loads the same file under a given settings file path and returns only the client id that
  // results.
  const auto client_id = [&](std::string_view identity) {
    return LoadMqttSettings(*OpenProfile(path_).value, kLinuxRules,
                            {"/opt/app/", "Scrivlet", "scale-pc", identity})
        .value.ClientId;
  };
  // The same path gives the same id on every load. Another directory gives another id, and so does
  // the same file name in another case. The readable front stays host and instance.
  const std::string here = client_id("/srv/line-1/Scrivlet.ini");
  EXPECT_EQ(here, client_id("/srv/line-1/Scrivlet.ini"));
  EXPECT_NE(here, client_id("/srv/line-2/Scrivlet.ini"));
  EXPECT_NE(here, client_id("/srv/line-1/scrivlet.ini"));
  EXPECT_TRUE(here.starts_with("scrivlet-scale-pc-Scrivlet-")) << here;
  EXPECT_TRUE(IsMqttText(here));
}

}  // namespace
}  // namespace scrivlet
