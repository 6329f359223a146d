/*
 * Sends one POST through a libcurl easy handle that lives only for the call. The options are set
 * first, then curl_easy_perform blocks while libcurl passes the body piece by piece to a callback
 * that appends to the caller's string. True means the transfer completed, whatever the HTTP
 * status; a failed one may leave part of a body behind.
 */
#include "bench/curl_peer.hpp"

#include <curl/curl.h>

namespace orlavent::bench {
namespace {

struct Sink {
  CURL* curl;
  std::string& reply;
  bool reserved = false;
};

// As libcurl's users keep a body: room for the announced length taken once,
// at the first piece, then appended to.
std::size_t AppendTo(char* data, std::size_t size, std::size_t count, void* out) {
  Sink& sink = *static_cast<Sink*>(out);
  if (!sink.reserved) {
    sink.reserved = true;
    curl_off_t length = -1;
    // A chunked reply, or one ended by closing, announces no length: libcurl gives -1 and the
    // string grows as pieces arrive.
    if (curl_easy_getinfo(sink.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length > 0) {
      sink.reply.reserve(static_cast<std::size_t>(length));
    }
  }
  sink.reply.append(data, size * count);
  // Any other count makes libcurl abort the transfer with a write error.
  return size * count;
}

}  // namespace

bool CurlPost(const std::string& url, const std::string& body, std::string& reply, const std::string& ca_file) {
  CURL* curl = curl_easy_init();
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, "Accept: text/html, */*");
  headers = curl_slist_append(headers, "Content-Type: application/x-www-form-urlencoded");
  headers = curl_slist_append(headers, "Expect:");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_0);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "Mozilla/3.0 (compatible; Indy Library)");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  // libcurl keeps this pointer without copying the bytes, so the body must outlive the transfer.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, AppendTo);
  Sink sink{curl, reply};
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  if (!ca_file.empty()) {
    curl_easy_setopt(curl, CURLOPT_CAINFO, ca_file.c_str());
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  }
  const bool ok = curl_easy_perform(curl) == CURLE_OK;
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return ok;
}

}  // namespace orlavent::bench
