#pragma once

#include <openssl/x509_vfy.h>

namespace orlavent {

// Adds the certificates of Windows' "ROOT" store (what the system trusts) to
// `store`, unless SSL_CERT_FILE or SSL_CERT_DIR is set: those name the whole
// trust store, on Windows as elsewhere. The system store is read once, at the
// first call; each store gets its own references.
void AddWindowsRoots(X509_STORE* store);

}  // namespace orlavent
