// Small owners and helpers over OpenSSL for the web filter's certificates:
// unique and shared owners of OpenSSL objects, the error queue as a cause,
// DER and PEM both ways, random serial numbers and the building blocks of a
// certificate profile (names, validity, extensions).
// Thread safety: stateless; each object is owned by one thread at a time
// unless shared read-only.
#pragma once

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/time.h"

namespace brisel::webproxy::ossl {

template <auto Free>
struct Deleter {
  template <class T>
  void operator()(T* p) const {
    Free(p);
  }
};
using X509Ptr = std::unique_ptr<X509, Deleter<X509_free>>;
using PKeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using BNPtr = std::unique_ptr<BIGNUM, Deleter<BN_free>>;

// Shared read-only owners, as the authority and the site certificates pass
// them around.
std::shared_ptr<X509> Share(X509Ptr x);
std::shared_ptr<EVP_PKEY> Share(PKeyPtr k);

// The reason OpenSSL queued for the last failure (the queue is cleared), or
// "unknown OpenSSL failure".
Error LastError();

// DER and PEM.
[[nodiscard]] Result<std::string> CertDER(X509* cert);
[[nodiscard]] Result<X509Ptr> ParseCertDER(std::string_view der);
// The key in PKCS #1 form (RSAPrivateKey).
[[nodiscard]] Result<std::string> RSAKeyDER(EVP_PKEY* key);
[[nodiscard]] Result<PKeyPtr> ParseRSAKeyDER(std::string_view der);
// One PEM block of this type around the bytes.
std::string EncodePEM(std::string_view type, std::string_view der);
// The bytes of the first PEM block of the text (its type is not looked at);
// nothing when the text holds no block.
std::optional<std::string> DecodeFirstPEM(std::string_view text);

// A uniform random integer below 2^128, plus one: never 0.
[[nodiscard]] Result<BNPtr> RandomSerial();

// The common name of the certificate's subject; empty when it has none.
std::string SubjectCN(const X509* cert);

// Sets the serial, subject (CN and one O entry), validity and public key of a
// certificate under construction.
[[nodiscard]] Status SetBasics(X509* cert, const BIGNUM* serial, std::string_view cn, std::string_view org,
                               Time not_before, Time not_after, EVP_PKEY* public_key);
// Adds one extension given in OpenSSL's configuration text (fixed texts only:
// "critical,CA:TRUE,pathlen:0"), with issuer and subject for key
// identifiers.
[[nodiscard]] Status AddExtension(X509* cert, X509* issuer, int nid, const char* value);
// Adds the subject alternative name: an IP address entry when `ip` holds the
// address bytes (4 or 16), else one DNS name.
[[nodiscard]] Status AddSubjectAltName(X509* cert, std::string_view dns, const std::vector<unsigned char>& ip);
// Adds non-critical name constraints excluding these DNS names.
[[nodiscard]] Status AddExcludedDNS(X509* cert, const std::vector<std::string>& names);
// The excluded DNS names of the certificate's name constraints, as stored.
std::vector<std::string> ExcludedDNS(const X509* cert);

}  // namespace brisel::webproxy::ossl
