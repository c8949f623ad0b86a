// Test support only: an Ed25519 key pair made for one test, which signs the
// test's feed fixtures, so tests never need the maker's private keys.
// Thread safety: a TestKey is owned by one test.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include <openssl/evp.h>

#include "internal/feedsig/feedsig.h"

namespace brisel::feedsig::testing {

class TestKey {
 public:
  TestKey() {
    EVP_PKEY* k = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    if (k == nullptr) throw std::runtime_error("making an Ed25519 key");
    key_.reset(k);
  }

  // The 32 bytes of the public key.
  std::string Public() const {
    std::string out(kKeyBytes, '\0');
    size_t len = out.size();
    EVP_PKEY_get_raw_public_key(key_.get(), reinterpret_cast<unsigned char*>(out.data()), &len);
    return out;
  }

  // The 64-byte pure Ed25519 signature of message.
  std::string Sign(std::string_view message) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    std::string sig(kSignatureBytes, '\0');
    size_t len = sig.size();
    if (EVP_DigestSignInit(md.get(), nullptr, nullptr, nullptr, key_.get()) != 1 ||
        EVP_DigestSign(md.get(), reinterpret_cast<unsigned char*>(sig.data()), &len,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1) {
      throw std::runtime_error("signing");
    }
    return sig;
  }

  // The signature line of message, as the maker writes it.
  std::string SignLine(std::string_view message) const { return Encode(Sign(message)); }

 private:
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_{nullptr, EVP_PKEY_free};
};

}  // namespace brisel::feedsig::testing
