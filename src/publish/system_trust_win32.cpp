#include <windows.h>
#include <wincrypt.h>
// After the Windows headers, whose names OpenSSL's would otherwise clash with.
#include <mosquitto.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "publish/system_trust.h"

namespace scrivlet {
namespace {

// The CA folder of OpenSSL's default paths in this build, which only an
// administrator may write to; named so that libmosquitto keeps the context
// set up, whatever it holds.
constexpr const char* kOpenSslCaFolder = "C:/Program Files/Common Files/SSL/certs";

struct ContextFree {
  void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};

Error StoreFailure(const std::string& what) {
  return Error{"TLS without CAFile: the system's trusted CAs cannot be read (" + what +
               "); nothing is published"};
}

}  // namespace

Result<std::string> TrustSystemStore(mosquitto* client) {
  OPENSSL_init_ssl(0, nullptr);
  std::unique_ptr<SSL_CTX, ContextFree> context(SSL_CTX_new(TLS_client_method()));
  if (!context) return StoreFailure("no TLS context");
  X509_STORE* trusted = SSL_CTX_get_cert_store(context.get());
  // The trusted root CAs of the user and of the machine, as the system's
  // own TLS takes them.
  HCERTSTORE store = ::CertOpenSystemStoreW(0, L"ROOT");
  if (store == nullptr) return StoreFailure("error " + std::to_string(::GetLastError()));
  const CERT_CONTEXT* cert = nullptr;
  while ((cert = ::CertEnumCertificatesInStore(store, cert)) != nullptr) {
    const unsigned char* der = cert->pbCertEncoded;
    // One the TLS library cannot parse is left out, as the system would
    // not match it either.
    if (X509* x509 = d2i_X509(nullptr, &der, static_cast<long>(cert->cbCertEncoded))) {
      X509_STORE_add_cert(trusted, x509);
      X509_free(x509);
    }
  }
  ::CertCloseStore(store, 0);
  // libmosquitto takes a reference of its own, and applies CAFile, the
  // client certificate and the check of the broker's name to the context.
  if (mosquitto_void_option(client, MOSQ_OPT_SSL_CTX, context.get()) != MOSQ_ERR_SUCCESS ||
      mosquitto_int_option(client, MOSQ_OPT_SSL_CTX_WITH_DEFAULTS, 1) != MOSQ_ERR_SUCCESS) {
    return StoreFailure("libmosquitto does not take the context");
  }
  return std::string(kOpenSslCaFolder);
}

}  // namespace scrivlet
