#include "internal/platform/certstore.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "internal/platform/sim_testing.h"
#include "internal/platform/winerror.h"

namespace brisel::platform {
namespace {

// A self-signed certificate with this common name, DER encoded.
std::string SelfSigned(const char* cn) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* x = X509_new();
  ASN1_INTEGER_set(X509_get_serialNumber(x), 7);
  X509_NAME_add_entry_by_NID(X509_get_subject_name(x), NID_commonName, MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  X509_set_issuer_name(x, X509_get_subject_name(x));
  X509_gmtime_adj(X509_getm_notBefore(x), 0);
  X509_gmtime_adj(X509_getm_notAfter(x), 3600);
  X509_set_pubkey(x, key);
  X509_sign(x, key, EVP_sha256());
  unsigned char* buf = nullptr;
  int n = i2d_X509(x, &buf);
  std::string der(reinterpret_cast<char*>(buf), n);
  OPENSSL_free(buf);
  X509_free(x);
  EVP_PKEY_free(key);
  return der;
}

template <class T>
uint32_t WinCodeOf(const Result<T>& r) {
  return r ? 0 : WinErrorCode(r.error());
}

TEST(CertStore, AddEnumerateDelete) {
  ScopedMachine m;
  const std::string a = SelfSigned("A"), b = SelfSigned("B");
  auto store = OpenSystemStore("ROOT", cert_store_flags::kLocalMachine);
  ASSERT_TRUE(store) << store.error().Message();
  ASSERT_TRUE(store->Add(a));
  ASSERT_TRUE(store->Add(b));
  ASSERT_TRUE(store->Add(a));
  auto all = store->Certificates();
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 2u) << "an equal certificate is replaced";

  auto reader = OpenSystemStore("root", cert_store_flags::kLocalMachine | cert_store_flags::kReadOnly);
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->Certificates().value(), *all) << "another handle sees the same store";

  struct Case {
    std::string name;
    std::function<uint32_t()> op;
    uint32_t want;
  };
  const Case cases[] = {
      {"add to a read-only store", [&] { return WinCodeOf(reader->Add(a)); }, kErrorAccessDenied},
      {"delete from a read-only store", [&] { return WinCodeOf(reader->Delete(a)); }, kErrorAccessDenied},
      {"add bytes that are no certificate", [&] { return WinCodeOf(store->Add("junk")); }, kCryptAsn1BadTag},
      {"delete", [&] { return WinCodeOf(store->Delete(a)); }, 0},
      {"delete again", [&] { return WinCodeOf(store->Delete(a)); }, kCryptNotFound},
      {"open without the machine flag", [&] { return WinCodeOf(OpenSystemStore("ROOT", 0)); }, kErrorInvalidParameter},
      {"use after close", [&] { store->Close(); return WinCodeOf(store->Certificates()); }, kErrorInvalidHandle},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.op(), c.want);
  }
  EXPECT_EQ(reader->Certificates().value(), std::vector<std::string>{b});
}

}  // namespace
}  // namespace brisel::platform
