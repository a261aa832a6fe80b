/*
 * Runs a mosquitto broker on loopback from a config file written into dir_, with anonymous or
 * password access and optional TLS listeners. Paths are made by appending names to dir_.path().
 * Start launches the broker with stderr to broker.log and returns only once every configured port
 * accepts connections. Stop, Kill, Pause and Resume signal the running broker. MakeTlsFiles and
 * MakeCaDirectory drive openssl to make the certificates those listeners and their clients use.
 */
#include "support/mosquitto_broker_posix.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "base/unique_fd_posix.h"
#include "support/files.h"
#include "support/wait_for.h"

namespace scrivlet::test_support {
namespace {

// Port 0 leaves the choice of port to the kernel at bind time.
sockaddr_in Loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// A successful connect means a listener is already bound on that port.
bool Accepts(int port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const sockaddr_in address = Loopback(port);
  return fd &&
         ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

void Run(const std::vector<std::string>& argv) {
  std::string out;
  // Output is captured only to keep it out of the test log. The message uses argv[1], so argv
  // needs at least two entries.
  if (RunTool(argv, &out) != 0) throw std::runtime_error(argv[0] + " " + argv[1] + " failed");
}

}  // namespace

// Binds port 0 and reads back the port the kernel picked. The socket closes on return, leaving
// that port free for the broker to claim.
int FreeLoopbackPort() {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address = Loopback(0);
  socklen_t size = sizeof address;
  if (!fd || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    throw std::runtime_error(std::string("no free port: ") + std::strerror(errno));
  }
  return ntohs(address.sin_port);
}

MosquittoBroker::MosquittoBroker(BrokerOptions options) : options_(std::move(options)) {
  if (FindProgram("mosquitto").empty() && !std::filesystem::exists("/usr/sbin/mosquitto")) {
    throw std::runtime_error("mosquitto is not installed (Debian package mosquitto)");
  }
  std::string config =
      "per_listener_settings false\n"
      "persistence false\n"
      "max_queued_messages 0\n"
      "log_dest stderr\n"
      "log_type error\nlog_type warning\nlog_type notice\n";
  // Mosquitto started as root would otherwise switch to another user; this keeps it root.
  if (::geteuid() == 0) config += "user root\n";
  // An empty user list allows anonymous clients. Otherwise each entry is a user:password line for
  // mosquitto_passwd.
  if (options_.users.empty()) {
    config += "allow_anonymous true\n";
  } else {
    std::string passwords;
    for (const std::string& user : options_.users) passwords += user + "\n";
    const std::string file = dir_.path() + "passwords";
    WriteWholeFile(file, passwords);
    // Turns the plain user:password lines into hashed ones, in place.
    Run({"mosquitto_passwd", "-U", file});
    config += "allow_anonymous false\npassword_file " + file + "\n";
  }
  // options_.port 0 picks a free port.
  port_ = options_.port != 0 ? options_.port : FreeLoopbackPort();
  config += "listener " + std::to_string(port_) + " 127.0.0.1\n";
  if (!options_.cert_file.empty()) {
    tls_port_ = FreeLoopbackPort();
    const std::string files = "cafile " + options_.ca_file + "\ncertfile " + options_.cert_file +
                              "\nkeyfile " + options_.key_file + "\n";
    // The TLS listener shares the auth settings of the plain one, since per_listener_settings is
    // false.
    config += "listener " + std::to_string(tls_port_) + " 127.0.0.1\n" + files;
    if (options_.client_certificate_listener) {
      certificate_port_ = FreeLoopbackPort();
      // Same key files as the TLS listener, but clients must also present a certificate signed by
      // ca_file.
      config += "listener " + std::to_string(certificate_port_) + " 127.0.0.1\n" + files +
                "require_certificate true\n";
    }
  }
  WriteWholeFile(dir_.path() + "mosquitto.conf", config);
  Start();
}

void MosquittoBroker::Start() {
  // Any earlier broker is stopped first, so Start also restarts.
  Stop();
  const std::string program =
      FindProgram("mosquitto").empty() ? "/usr/sbin/mosquitto" : std::string("mosquitto");
  ChildOptions options;
  options.err = ChildOutput::ToFile(dir_.path() + "broker.log");
  options.end_signal = SIGTERM;
  options.end_with_parent = true;
  broker_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{program, "-c", dir_.path() + "mosquitto.conf"}, options);
  // The condition also turns true when the broker exits, so a broker that dies at start ends the
  // wait at once. The check after it tells the two cases apart.
  const bool up = WaitFor([&] {
    return !broker_->Running() || (Accepts(port_) && (tls_port_ == 0 || Accepts(tls_port_)) &&
                                   (certificate_port_ == 0 || Accepts(certificate_port_)));
  });
  if (!up || !broker_->Running()) {
    // The log is read before reset, so the exception carries whatever the broker wrote.
    const std::string log = Log();
    broker_.reset();
    throw std::runtime_error("mosquitto did not come up: " + log);
  }
}

void MosquittoBroker::Stop() {
  if (!broker_) return;
  broker_->Signal(SIGCONT);  // a paused broker cannot end
  // The reset sends SIGTERM and blocks until the broker is reaped.
  broker_.reset();
}

void MosquittoBroker::Kill() {
  if (!broker_) return;
  // SIGKILL ends even a paused broker; the reset then only reaps it.
  broker_->Signal(SIGKILL);
  broker_.reset();
}

void MosquittoBroker::Pause() {
  if (broker_) broker_->Signal(SIGSTOP);
}

void MosquittoBroker::Resume() {
  if (broker_) broker_->Signal(SIGCONT);
}

std::string MosquittoBroker::Log() const { return Slurp(dir_.path() + "broker.log"); }

void MakeTlsFiles(const std::string& dir) {
  const std::string ca_key = dir + "ca.key";
  const std::string ca = dir + "ca.pem";
  const std::string key = dir + "server.key";
  const std::string request = dir + "server.csr";
  const std::string cert = dir + "server.pem";
  const std::string extensions = dir + "server.ext";
  WriteWholeFile(extensions,
                 "subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                 "basicConstraints=CA:FALSE\n");
  // Elliptic-curve keys: made in milliseconds, where RSA takes a while.
  Run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
       "-nodes", "-keyout", ca_key, "-out", ca, "-days", "2", "-subj", "/CN=Scrivlet test CA"});
  Run({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
       "-keyout", key, "-out", request, "-subj", "/CN=127.0.0.1"});
  Run({"openssl", "x509", "-req", "-in", request, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial",
       "-out", cert, "-days", "2", "-extfile", extensions});
  const std::string client_key = dir + "client.key";
  const std::string client_request = dir + "client.csr";
  Run({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
       "-keyout", client_key, "-out", client_request, "-subj", "/CN=scrivlet-test-client"});
  Run({"openssl", "x509", "-req", "-in", client_request, "-CA", ca, "-CAkey", ca_key,
       "-CAcreateserial", "-out", dir + "client.pem", "-days", "2"});
  // The client key is left readable by its owner only.
  if (::chmod(client_key.c_str(), 0600) != 0) throw std::runtime_error("chmod " + client_key);
}

void MakeCaDirectory(const std::string& ca_file, const std::string& dir) {
  WriteWholeFile(dir + "test-ca.pem", Slurp(ca_file));
  // `openssl rehash` adds the hash-named links by which OpenSSL looks up certificates in a CA
  // directory.
  Run({"openssl", "rehash", dir});
}

}  // namespace scrivlet::test_support
