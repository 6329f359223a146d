#pragma once

#include <string>

namespace orlavent::bench {

// One POST through a new libcurl easy handle, as its users write it on a
// thread of their own: HTTP/1.0, the client's headers, no proxy, no signals,
// the body into a string reserved from its Content-Length. With a `ca_file`,
// that file is the CA file and the chain and the host are verified (libcurl's
// defaults), TLS 1.2 at least. False when libcurl reports a failure.
bool CurlPost(const std::string& url, const std::string& body, std::string& reply, const std::string& ca_file = {});

}  // namespace orlavent::bench
