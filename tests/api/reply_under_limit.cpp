// One exchange with the memory it may hold bounded: from the start of the
// exchange, the bytes allocated through operator new and not yet freed may
// not exceed the given number; an allocation past it throws std::bad_alloc.
// A replaced operator new counts the same way natively, under the
// sanitizers and under valgrind, where an address-space limit cannot.
//   api_reply_under_limit EXTRA_BYTES BASE_URL
// Prints "body N" (its size) and exits 0, or prints the message and exits 1.
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <limits>
#include <new>
#include <string>

#include "api/error.hpp"
#include "api/exchange.hpp"

namespace {

std::atomic<std::size_t> held{0};
std::atomic<std::size_t> most{std::numeric_limits<std::size_t>::max()};

// Each block carries its size, for the count when it is freed.
struct alignas(std::max_align_t) Header {
  std::size_t size;
};

void* Allocate(std::size_t size) {
  if (held.fetch_add(size) + size > most.load()) {
    held.fetch_sub(size);
    throw std::bad_alloc();
  }
  auto* header = static_cast<Header*>(std::malloc(sizeof(Header) + size));
  if (header == nullptr) {
    held.fetch_sub(size);
    throw std::bad_alloc();
  }
  header->size = size;
  return header + 1;
}

void Release(void* block) noexcept {
  if (block == nullptr) return;
  Header* const header = static_cast<Header*>(block) - 1;
  held.fetch_sub(header->size);
  std::free(header);
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void operator delete(void* block) noexcept { Release(block); }
void operator delete[](void* block) noexcept { Release(block); }
void operator delete(void* block, std::size_t) noexcept { Release(block); }
void operator delete[](void* block, std::size_t) noexcept { Release(block); }

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s EXTRA_BYTES BASE_URL\n", argv[0]);
    return 2;
  }
  const orlavent::Service service{.base_url = argv[2]};
  most = held.load() + std::strtoull(argv[1], nullptr, 10);
  try {
    const std::string body = orlavent::ApiPost(service, "p", "f");
    std::printf("body %zu\n", body.size());
    return 0;
  } catch (const std::exception& e) {  // an Error, or memory that ran out outside the reading
    std::printf("%s\n", e.what());
    return 1;
  }
}
