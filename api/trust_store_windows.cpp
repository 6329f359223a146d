// <wincrypt.h> defines names (X509_NAME, ...) that OpenSSL's headers then
// take back: it must come first.
#include <windows.h>
#include <wincrypt.h>

#include "api/trust_store_windows.hpp"

#include <openssl/err.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <vector>

namespace orlavent {
namespace {

// Decoded once and kept for the life of the program: a store that is read
// again for every exchange would cost each one the whole list.
const std::vector<X509*>& SystemRoots() {
  static const std::vector<X509*> roots = [] {
    std::vector<X509*> found;
    const HCERTSTORE system = ::CertOpenSystemStoreW(0, L"ROOT");
    if (system == nullptr) return found;
    for (const CERT_CONTEXT* cert = nullptr; (cert = ::CertEnumCertificatesInStore(system, cert)) != nullptr;) {
      const unsigned char* der = cert->pbCertEncoded;
      if (X509* const decoded = d2i_X509(nullptr, &der, static_cast<long>(cert->cbCertEncoded))) {
        found.push_back(decoded);
      }
    }
    ::CertCloseStore(system, 0);
    ERR_clear_error();  // a certificate OpenSSL cannot read is left out
    return found;
  }();
  return roots;
}

}  // namespace

void AddWindowsRoots(X509_STORE* store) {
  if (std::getenv("SSL_CERT_FILE") != nullptr || std::getenv("SSL_CERT_DIR") != nullptr) return;
  for (X509* const cert : SystemRoots()) X509_STORE_add_cert(store, cert);
  ERR_clear_error();  // a certificate already there is no failure
}

}  // namespace orlavent
