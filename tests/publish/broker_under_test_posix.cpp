/*
 * Gives the publish tests a broker on POSIX by running mosquitto inside the test process, with TLS
 * and a client-certificate listener. The TLS files are made on first use in two temporary folders.
 * The broker uses the "ours" set. The "other" set gives an unrelated CA and certificates.
 */
#include "publish/publish_fixture.h"
#include "support/mosquitto_broker_posix.h"
#include "support/temp_dir.h"

namespace scrivlet::test_support {
namespace {

// The CAs and certificates, made once for all the tests of a run.
struct TlsFiles {
  TlsFiles() {
    MakeTlsFiles(ours.path());
    MakeTlsFiles(other.path());
  }
  TempDir ours;
  TempDir other;
};

const TlsFiles& Tls() {
  // A function-local static is built on the first call and shared by every broker of the run.
  static const TlsFiles files;
  return files;
}

BrokerOptions WithTls() {
  BrokerOptions options;
  options.ca_file = Tls().ours.path() + "ca.pem";
  options.cert_file = Tls().ours.path() + "server.pem";
  options.key_file = Tls().ours.path() + "server.key";
  options.client_certificate_listener = true;
  return options;
}

class StartedHere final : public BrokerUnderTest {
 public:
  int port() const override { return broker_.port(); }
  // Each call asks for a fresh free loopback port.
  int unused_port() const override { return FreeLoopbackPort(); }
  int tls_port() const override { return broker_.tls_port(); }
  int certificate_port() const override { return broker_.certificate_port(); }
  std::string tls_dir() const override { return Tls().ours.path(); }
  std::string other_tls_dir() const override { return Tls().other.path(); }

 private:
  // Built with StartedHere, so the broker runs as long as the returned object lives.
  MosquittoBroker broker_{WithTls()};
};

}  // namespace

std::unique_ptr<BrokerUnderTest> StartBroker() { return std::make_unique<StartedHere>(); }

}  // namespace scrivlet::test_support
