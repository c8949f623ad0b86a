// OpenSSL owners and certificate building blocks.
#include "internal/webproxy/ossl.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>

namespace brisel::webproxy::ossl {
namespace {

using BioPtr = std::unique_ptr<BIO, Deleter<BIO_free>>;

}  // namespace

std::shared_ptr<X509> Share(X509Ptr x) { return std::shared_ptr<X509>(x.release(), X509_free); }
std::shared_ptr<EVP_PKEY> Share(PKeyPtr k) { return std::shared_ptr<EVP_PKEY>(k.release(), EVP_PKEY_free); }

Error LastError() {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return Error("unknown OpenSSL failure");
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return Error(buf);
}

Result<std::string> CertDER(X509* cert) {
  int n = i2d_X509(cert, nullptr);
  if (n <= 0) return Fail(LastError());
  std::string out(static_cast<size_t>(n), '\0');
  auto* p = reinterpret_cast<unsigned char*>(out.data());
  if (i2d_X509(cert, &p) != n) return Fail(LastError());
  return out;
}

Result<X509Ptr> ParseCertDER(std::string_view der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  if (!cert) return Fail(LastError());
  if (p != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) {
    return Fail(Error("trailing data after the certificate"));
  }
  return cert;
}

Result<std::string> RSAKeyDER(EVP_PKEY* key) {
  // i2d_PrivateKey writes an RSA key in its own (PKCS #1) form.
  unsigned char* buf = nullptr;
  int n = i2d_PrivateKey(key, &buf);
  if (n <= 0) return Fail(LastError());
  std::string out(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
  OPENSSL_clear_free(buf, static_cast<size_t>(n));
  return out;
}

Result<PKeyPtr> ParseRSAKeyDER(std::string_view der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  PKeyPtr key(d2i_PrivateKey_ex(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(der.size()), nullptr, nullptr));
  if (!key) return Fail(LastError());
  return key;
}

std::string EncodePEM(std::string_view type, std::string_view der) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  std::string t(type);
  PEM_write_bio(bio.get(), t.c_str(), "", reinterpret_cast<const unsigned char*>(der.data()),
                static_cast<long>(der.size()));
  char* data = nullptr;
  long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(n));
}

std::optional<std::string> DecodeFirstPEM(std::string_view text) {
  BioPtr bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long len = 0;
  if (PEM_read_bio(bio.get(), &name, &header, &data, &len) != 1) {
    ERR_clear_error();
    return std::nullopt;
  }
  std::string out(reinterpret_cast<char*>(data), static_cast<size_t>(len));
  OPENSSL_free(name);
  OPENSSL_free(header);
  OPENSSL_clear_free(data, static_cast<size_t>(len));
  return out;
}

Result<BNPtr> RandomSerial() {
  BNPtr limit(BN_new());
  BNPtr serial(BN_new());
  if (!limit || !serial || BN_set_bit(limit.get(), 128) != 1) return Fail(LastError());
  if (BN_rand_range(serial.get(), limit.get()) != 1) return Fail(LastError());
  if (BN_add_word(serial.get(), 1) != 1) return Fail(LastError());
  return serial;
}

std::string SubjectCN(const X509* cert) {
  const X509_NAME* name = X509_get_subject_name(cert);
  int i = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
  if (i < 0) return "";
  const ASN1_STRING* s = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, i));
  return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)), static_cast<size_t>(ASN1_STRING_length(s)));
}

Status SetBasics(X509* cert, const BIGNUM* serial, std::string_view cn, std::string_view org, Time not_before,
                 Time not_after, EVP_PKEY* public_key) {
  std::unique_ptr<ASN1_INTEGER, Deleter<ASN1_INTEGER_free>> sn(BN_to_ASN1_INTEGER(serial, nullptr));
  std::unique_ptr<X509_NAME, Deleter<X509_NAME_free>> name(X509_NAME_new());
  if (!sn || !name) return Fail(LastError());
  // A plain UTF8String is set as given: a host name may be longer than the
  // 64 characters a common name is usually held to.
  auto add = [&](int nid, std::string_view v) {
    return X509_NAME_add_entry_by_NID(name.get(), nid, V_ASN1_UTF8STRING,
                                      reinterpret_cast<const unsigned char*>(v.data()), static_cast<int>(v.size()),
                                      -1, 0) == 1;
  };
  bool ok = X509_set_version(cert, X509_VERSION_3) == 1 && X509_set_serialNumber(cert, sn.get()) == 1 &&
            add(NID_commonName, cn) && add(NID_organizationName, org) &&
            X509_set_subject_name(cert, name.get()) == 1 &&
            ASN1_TIME_set(X509_getm_notBefore(cert), static_cast<time_t>(not_before.UnixSeconds())) != nullptr &&
            ASN1_TIME_set(X509_getm_notAfter(cert), static_cast<time_t>(not_after.UnixSeconds())) != nullptr &&
            X509_set_pubkey(cert, public_key) == 1;
  if (!ok) return Fail(LastError());
  return Ok();
}

Status AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION_free>> ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
  if (!ext || X509_add_ext(cert, ext.get(), -1) != 1) return Fail(LastError());
  return Ok();
}

Status AddSubjectAltName(X509* cert, std::string_view dns, const std::vector<unsigned char>& ip) {
  std::unique_ptr<GENERAL_NAMES, Deleter<GENERAL_NAMES_free>> names(sk_GENERAL_NAME_new_null());
  GENERAL_NAME* gn = GENERAL_NAME_new();
  ASN1_STRING* value = ip.empty() ? ASN1_IA5STRING_new() : ASN1_OCTET_STRING_new();
  if (!names || !gn || !value) {
    GENERAL_NAME_free(gn);
    ASN1_STRING_free(value);
    return Fail(LastError());
  }
  bool set = ip.empty() ? ASN1_STRING_set(value, dns.data(), static_cast<int>(dns.size())) == 1
                        : ASN1_STRING_set(value, ip.data(), static_cast<int>(ip.size())) == 1;
  GENERAL_NAME_set0_value(gn, ip.empty() ? GEN_DNS : GEN_IPADD, value);
  if (!set || sk_GENERAL_NAME_push(names.get(), gn) <= 0) {
    GENERAL_NAME_free(gn);
    return Fail(LastError());
  }
  if (X509_add1_ext_i2d(cert, NID_subject_alt_name, names.get(), 0, X509V3_ADD_DEFAULT) != 1) return Fail(LastError());
  return Ok();
}

Status AddExcludedDNS(X509* cert, const std::vector<std::string>& excluded) {
  std::unique_ptr<NAME_CONSTRAINTS, Deleter<NAME_CONSTRAINTS_free>> nc(NAME_CONSTRAINTS_new());
  if (!nc) return Fail(LastError());
  nc->excludedSubtrees = sk_GENERAL_SUBTREE_new_null();
  if (!nc->excludedSubtrees) return Fail(LastError());
  for (const std::string& dns : excluded) {
    GENERAL_SUBTREE* st = GENERAL_SUBTREE_new();
    GENERAL_NAME* gn = GENERAL_NAME_new();
    ASN1_IA5STRING* s = ASN1_IA5STRING_new();
    if (!st || !gn || !s || ASN1_STRING_set(s, dns.data(), static_cast<int>(dns.size())) != 1) {
      GENERAL_SUBTREE_free(st);
      GENERAL_NAME_free(gn);
      ASN1_IA5STRING_free(s);
      return Fail(LastError());
    }
    GENERAL_NAME_set0_value(gn, GEN_DNS, s);
    GENERAL_NAME_free(st->base);
    st->base = gn;
    if (sk_GENERAL_SUBTREE_push(nc->excludedSubtrees, st) <= 0) {
      GENERAL_SUBTREE_free(st);
      return Fail(LastError());
    }
  }
  if (X509_add1_ext_i2d(cert, NID_name_constraints, nc.get(), 0, X509V3_ADD_DEFAULT) != 1) return Fail(LastError());
  return Ok();
}

std::vector<std::string> ExcludedDNS(const X509* cert) {
  std::vector<std::string> out;
  auto* nc = static_cast<NAME_CONSTRAINTS*>(X509_get_ext_d2i(cert, NID_name_constraints, nullptr, nullptr));
  if (nc == nullptr) return out;
  for (int i = 0; nc->excludedSubtrees && i < sk_GENERAL_SUBTREE_num(nc->excludedSubtrees); ++i) {
    const GENERAL_SUBTREE* st = sk_GENERAL_SUBTREE_value(nc->excludedSubtrees, i);
    if (st->base == nullptr || st->base->type != GEN_DNS) continue;
    const ASN1_STRING* s = st->base->d.dNSName;
    out.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)), static_cast<size_t>(ASN1_STRING_length(s)));
  }
  NAME_CONSTRAINTS_free(nc);
  return out;
}

}  // namespace brisel::webproxy::ossl
