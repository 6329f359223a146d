#include "api/host_lookup.hpp"

#ifdef _WIN32
#include <ws2tcpip.h>
#else
#include <netdb.h>
#endif

#include <condition_variable>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "api/error.hpp"
#include "api/url.hpp"

namespace orlavent {

// What the lookup thread hands back; shared, so an abandoned thread still has
// somewhere to write, and so that every call waiting for it can read it.
struct PendingLookup {
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  Endpoints endpoints;
  // An Error is kept as its report, not as the exception: each waiting call
  // throws a new one of its own, since the action adds to the report of the
  // Error it catches. (A copy of the exception would share the report.)
  std::optional<Report> error;
  std::exception_ptr other_failure;  // anything else, which nobody changes
};

namespace {

namespace ip = boost::asio::ip;

// The lookups still running, by host and port. Never destroyed: an abandoned
// lookup thread may finish while the program is exiting, and still reaches it.
class RunningLookups {
 public:
  static RunningLookups& Instance() {
    static auto* const instance = new RunningLookups;
    return *instance;
  }

  // The lookup running for this host, or a new one that `start` begins.
  template <class Start>
  std::shared_ptr<PendingLookup> Join(const std::string& key, Start start) {
    const std::lock_guard lock(mutex_);
    auto& pending = running_[key];
    if (pending) return pending;
    pending = std::make_shared<PendingLookup>();
    try {
      start(pending);
    } catch (...) {
      running_.erase(key);
      throw;
    }
    return pending;
  }

  void Finished(const std::string& key, const std::shared_ptr<PendingLookup>& pending) {
    const std::lock_guard lock(mutex_);
    const auto found = running_.find(key);
    if (found != running_.end() && found->second == pending) running_.erase(found);
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<PendingLookup>> running_;
};

void StartLookup(const std::shared_ptr<PendingLookup>& pending, const std::string& key, const HostLookup& lookup,
                 const std::string& host, std::uint16_t port) {
  // The thread owns copies of all it uses; see HostLookup.
  std::thread([pending, key, lookup, host, port] {
    Endpoints endpoints;
    std::optional<Report> error;
    std::exception_ptr other_failure;
    try {
      endpoints = lookup(host, port);
    } catch (const Error& e) {
      try {
        error = e.report();
      } catch (...) {
        other_failure = std::current_exception();
      }
    } catch (...) {
      other_failure = std::current_exception();
    }
    // Gone from the running ones first: a call from now on starts afresh.
    RunningLookups::Instance().Finished(key, pending);
    const std::lock_guard lock(pending->mutex);
    pending->endpoints = std::move(endpoints);
    pending->error = std::move(error);
    pending->other_failure = other_failure;
    pending->done = true;
    pending->finished.notify_all();
  }).detach();
}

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
  const ip::address address = ip::make_address(BareHost(host), not_numeric);
  if (!not_numeric) return {ip::tcp::endpoint(address, port)};

  return JoinedLookup(lookup, host, port).Wait(deadline);
}

JoinedLookup::JoinedLookup(const HostLookup& lookup, const std::string& host, std::uint16_t port)
    : host_(host), key_(host + ":" + std::to_string(port)) {
  try {
    pending_ = RunningLookups::Instance().Join(key_, [&](const std::shared_ptr<PendingLookup>& fresh) {
      StartLookup(fresh, key_, lookup, host, port);
    });
  } catch (const std::system_error& e) {
    Fail("Não foi possível iniciar a resolução do nome " + host + "\n" + e.what());
  }
}

Endpoints JoinedLookup::Wait(std::chrono::steady_clock::time_point deadline) const {
  std::unique_lock lock(pending_->mutex);
  if (!pending_->finished.wait_until(lock, deadline, [&] { return pending_->done; })) {
    Fail("Tempo esgotado ao conectar a " + key_);
  }
  if (pending_->error) throw Error(*pending_->error);
  if (pending_->other_failure) std::rethrow_exception(pending_->other_failure);
  if (pending_->endpoints.empty()) Fail("Não foi possível resolver o nome " + host_ + "\nNenhum endereço encontrado");
  return pending_->endpoints;
}

}  // namespace orlavent
