#include "api/host_lookup.hpp"

#include <netdb.h>

#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "api/error.hpp"

namespace orlavent {
namespace {

namespace ip = boost::asio::ip;

std::string Unbracketed(const std::string& host) {
  return host.size() >= 2 && host.front() == '[' && host.back() == ']' ? host.substr(1, host.size() - 2) : host;
}

// What the lookup thread hands back; shared, so an abandoned thread still has
// somewhere to write.
struct PendingLookup {
  std::mutex mutex;
  std::condition_variable finished;
  std::optional<Endpoints> endpoints;
  std::exception_ptr failure;
};

}  // namespace

Endpoints SystemLookup(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_ADDRCONFIG;
  addrinfo* found = nullptr;
  const int status = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
  if (status != 0) Fail("Não foi possível resolver o nome " + host + "\n" + ::gai_strerror(status));
  const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owner(found, &::freeaddrinfo);

  Endpoints endpoints;
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family == AF_INET || entry->ai_family == AF_INET6) {
      ip::tcp::endpoint endpoint;
      std::memcpy(endpoint.data(), entry->ai_addr, entry->ai_addrlen);
      endpoints.push_back(endpoint);
    }
  }
  return endpoints;
}

Endpoints ResolveBefore(const HostLookup& lookup, const std::string& host, std::uint16_t port,
                        std::chrono::steady_clock::time_point deadline) {
  boost::system::error_code not_numeric;
  const ip::address address = ip::make_address(Unbracketed(host), not_numeric);
  if (!not_numeric) return {ip::tcp::endpoint(address, port)};

  auto pending = std::make_shared<PendingLookup>();
  std::thread([pending, lookup, host, port] {
    std::optional<Endpoints> endpoints;
    std::exception_ptr failure;
    try {
      endpoints = lookup(host, port);
    } catch (...) {
      failure = std::current_exception();
    }
    const std::lock_guard lock(pending->mutex);
    pending->endpoints = std::move(endpoints);
    pending->failure = failure;
    pending->finished.notify_one();
  }).detach();

  std::unique_lock lock(pending->mutex);
  if (!pending->finished.wait_until(lock, deadline, [&] { return pending->endpoints || pending->failure; })) {
    Fail("Tempo esgotado ao conectar a " + host + ":" + std::to_string(port));
  }
  if (pending->failure) std::rethrow_exception(pending->failure);
  if (pending->endpoints->empty()) Fail("Não foi possível resolver o nome " + host + "\nNenhum endereço encontrado");
  return std::move(*pending->endpoints);
}

}  // namespace orlavent
