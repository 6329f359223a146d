#include "api/trust_store_windows.hpp"

#include <openssl/x509_vfy.h>

#include <memory>

#include <gtest/gtest.h>

#include "tests/fixture/scoped_env.hpp"

namespace orlavent {
namespace {

// How many certificates the system adds to a new store, with the two
// variables as given.
int RootsAdded(const char* cert_file, const char* cert_dir) {
  const testing::ScopedEnv file("SSL_CERT_FILE", cert_file);
  const testing::ScopedEnv dir("SSL_CERT_DIR", cert_dir);
  const std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(X509_STORE_new(), X509_STORE_free);
  AddWindowsRoots(store.get());
  return sk_X509_OBJECT_num(X509_STORE_get0_objects(store.get()));
}

TEST(WindowsRoots, JoinTheTrustStoreUnlessAVariableNamesIt) {
  // Wine's ROOT store holds the host's authorities, as Windows' holds its own.
  const int system = RootsAdded(nullptr, nullptr);
  EXPECT_GT(system, 0);
  EXPECT_EQ(RootsAdded(nullptr, nullptr), system) << "read once, the same every time";
  EXPECT_EQ(RootsAdded("C:\\ca.pem", nullptr), 0);
  EXPECT_EQ(RootsAdded(nullptr, "C:\\certs"), 0);
}

}  // namespace
}  // namespace orlavent
