#pragma once
// A real mosquitto broker for tests and benchmarks, started from Debian's
// package on 127.0.0.1 at ports of its own, with its own configuration file
// in a scratch directory; nothing else on the machine is touched.

#include <memory>
#include <string>

#include "support/child_process_linux.h"
#include "support/temp_dir.h"

namespace scrivlet::test_support {

struct BrokerOptions {
  int port = 0;  // 0: one that is free
  // "user:password" lines for a password file; empty: anonymous clients.
  std::vector<std::string> users;
  // A second listener with TLS, its files in PEM (see MakeTlsFiles).
  std::string ca_file;
  std::string cert_file;
  std::string key_file;
  // With the TLS listener, a third one that takes only clients with a
  // certificate the CA signed (require_certificate).
  bool client_certificate_listener = false;
};

class MosquittoBroker {
 public:
  // Starts it and returns once it takes connections. Throws
  // std::runtime_error when mosquitto is not installed or does not come up.
  explicit MosquittoBroker(BrokerOptions options = {});
  MosquittoBroker(const MosquittoBroker&) = delete;
  MosquittoBroker& operator=(const MosquittoBroker&) = delete;

  int port() const { return port_; }
  int tls_port() const { return tls_port_; }
  int certificate_port() const { return certificate_port_; }
  std::string dir() const { return dir_.path(); }

  // Ends it (SIGTERM) and waits until it has gone; it keeps no retained
  // messages over a restart.
  void Stop();
  // Starts it again on the same ports.
  void Start();
  // Ends it at once (SIGKILL), frozen or not: its connections break with
  // whatever was still on its way in them.
  void Kill();
  // Freezes and thaws it (SIGSTOP, SIGCONT): connections stay, nothing moves.
  void Pause();
  void Resume();
  std::string Log() const;

 private:
  TempDir dir_;
  BrokerOptions options_;
  int port_ = 0;
  int tls_port_ = 0;
  int certificate_port_ = 0;
  std::unique_ptr<ChildProcess> broker_;
};

// A port on 127.0.0.1 that nothing listened on a moment ago.
int FreeLoopbackPort();

// A CA and a certificate for 127.0.0.1 and localhost signed by it, made with
// the openssl command in `dir`: dir/ca.pem, dir/server.pem, dir/server.key,
// and a client's certificate signed by it, dir/client.pem and
// dir/client.key (mode 0600, as KeyFile wants it). Throws
// std::runtime_error when openssl fails.
void MakeTlsFiles(const std::string& dir);

// A directory of trusted CAs as the system keeps them (/etc/ssl/certs):
// `ca_file` copied into `dir` and named by its subject hash with openssl
// rehash, for a test that points SSL_CERT_DIR at it.
void MakeCaDirectory(const std::string& ca_file, const std::string& dir);

}  // namespace scrivlet::test_support
