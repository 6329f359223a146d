/*
 * Tells whether a URL would send its data unencrypted beyond this machine, judging the host by its
 * text alone, with no name lookup.
 */
#include "cli/base_url.hpp"

#include <algorithm>
#include <cctype>

#include <boost/asio/ip/address.hpp>

#include "api/url.hpp"

namespace orlavent::cli {
namespace {

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

bool IsLoopback(const std::string& host) {
  const std::string name = Lower(host);
  if (name == "localhost" || name.ends_with(".localhost")) return true;
  // A host name that is no address sets this error and counts as remote, instead of throwing.
  boost::system::error_code not_an_address;
  const boost::asio::ip::address address = boost::asio::ip::make_address(name, not_an_address);
  return !not_an_address && address.is_loopback();  // 127.0.0.0/8 or ::1
}

}  // namespace

bool CrossesTheNetworkInTheClear(std::string_view url) {
  const Url parsed = ParseUrl(url);
  return !parsed.secure && !IsLoopback(BareHost(parsed.host));
}

}  // namespace orlavent::cli
