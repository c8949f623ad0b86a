// Making the authority, deciding when it must be made anew, and the list of
// names it may never sign for.
#include "internal/webproxy/ca.h"

#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "internal/base/file.h"
#include "internal/base/text.h"
#include "internal/guard/acl.h"
#include "internal/webproxy/ossl.h"
#include "internal/webproxy/sensitive.h"

namespace brisel::webproxy {
namespace {

constexpr Duration kAuthorityLife = std::chrono::hours(365 * 24);
constexpr Duration kBackdate = std::chrono::hours(1);
constexpr Duration kRenewBefore = std::chrono::hours(30 * 24);

// The signed authority certificate for this key, serial and time.
Result<ossl::X509Ptr> SignAuthority(EVP_PKEY* key, const BIGNUM* serial, Time now,
                                    const std::vector<std::string>& excluded) {
  ossl::X509Ptr cert(X509_new());
  if (!cert) return Fail(ossl::LastError());
  X509* c = cert.get();
  if (auto st = ossl::SetBasics(c, serial, kAuthorityName, kAuthorityName, now.Add(-kBackdate),
                                now.Add(kAuthorityLife), key);
      !st) {
    return Fail(st.error());
  }
  if (X509_set_issuer_name(c, X509_get_subject_name(c)) != 1) return Fail(ossl::LastError());
  // Path length 0: nothing signed under it can sign in turn.
  for (auto [nid, value] : {std::pair{NID_basic_constraints, "critical,CA:TRUE,pathlen:0"},
                            std::pair{NID_key_usage, "critical,digitalSignature,keyCertSign,cRLSign"},
                            std::pair{NID_ext_key_usage, "serverAuth"},
                            std::pair{NID_subject_key_identifier, "hash"}}) {
    if (auto st = ossl::AddExtension(c, c, nid, value); !st) return Fail(st.error());
  }
  if (auto st = ossl::AddExcludedDNS(c, excluded); !st) return Fail(st.error());
  if (X509_sign(c, key, EVP_sha256()) <= 0) return Fail(ossl::LastError());
  return cert;
}

// Writes the pair so that no moment leaves a torn file: the old certificate
// goes first (a pair without it loads as missing and is made again), then
// the key and the certificate each arrive whole by rename.
Status WritePair(const std::string& folder, const std::string& cert_pem, const std::string& key_pem) {
  if (auto st = MakeDirs(folder); !st) return Fail(Wrapf(st.error(), "creating {}", Quote(folder)));
  const AuthorityPaths p = Paths(folder);
  if (auto st = CheckWritablePath(folder); !st) return Fail(Wrapf(st.error(), "deleting {}", Quote(p.Cert)));
  if (std::remove(p.Cert.c_str()) != 0 && errno != ENOENT) {
    return Fail(Wrapf(FromErrno("remove", errno), "deleting {}", Quote(p.Cert)));
  }
  if (auto st = guard::ReplaceSecret(p.Key, key_pem); !st) {
    return Fail(Wrapf(st.error(), "writing the authority's private key"));
  }
  // WriteFileAtomic's error already reads "writing {:?}: <cause>".
  return WriteFileAtomic(p.Cert, cert_pem, {.mode = 0644});
}

bool ServerAuthOnly(const X509* cert) {
  auto* eku = static_cast<EXTENDED_KEY_USAGE*>(X509_get_ext_d2i(cert, NID_ext_key_usage, nullptr, nullptr));
  if (eku == nullptr) return false;
  bool ok = sk_ASN1_OBJECT_num(eku) == 1 && OBJ_obj2nid(sk_ASN1_OBJECT_value(eku, 0)) == NID_server_auth;
  EXTENDED_KEY_USAGE_free(eku);
  return ok;
}

}  // namespace

std::vector<std::string> sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

const std::vector<std::string>& caExcluded() {
  static const std::vector<std::string> list = [] {
    std::vector<std::string> names{"gov", "mil"};
    for (std::string_view s : sensitiveSites()) names.emplace_back(s);
    for (std::string_view cc : govCountries) names.push_back("gov." + std::string(cc));
    names = sorted(std::move(names));
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
  }();
  return list;
}

Result<CA> createWith(const std::string& folder, Time now, const std::vector<std::string>& excluded) {
  ossl::PKeyPtr key(EVP_RSA_gen(2048));
  if (!key) return Fail(Wrapf(ossl::LastError(), "generating the web filter authority's key"));
  auto serial = ossl::RandomSerial();
  if (!serial) return Fail(Wrapf(serial.error(), "generating a serial number"));
  auto signed_cert = SignAuthority(key.get(), serial->get(), now, excluded);
  if (!signed_cert) return Fail(Wrapf(signed_cert.error(), "signing the web filter authority"));
  auto der = ossl::CertDER(signed_cert->get());
  if (!der) return Fail(Wrapf(der.error(), "signing the web filter authority"));
  auto parsed = ossl::ParseCertDER(*der);
  if (!parsed) return Fail(Wrapf(parsed.error(), "reading back the web filter authority"));
  auto key_der = ossl::RSAKeyDER(key.get());
  if (!key_der) return Fail(Wrapf(key_der.error(), "writing the authority's private key"));
  if (auto st = WritePair(folder, ossl::EncodePEM("CERTIFICATE", *der), ossl::EncodePEM("RSA PRIVATE KEY", *key_der));
      !st) {
    return Fail(st.error());
  }
  return CA{ossl::Share(std::move(*parsed)), ossl::Share(std::move(key)), std::move(*der)};
}

Result<CA> Create(const std::string& folder, Time now) { return createWith(folder, now, caExcluded()); }

std::string stale(const CA& ca, Time now) {
  X509* c = ca.Cert.get();
  if (ASN1_TIME_cmp_time_t(X509_get0_notAfter(c), static_cast<time_t>(now.Add(kRenewBefore).UnixSeconds())) < 0) {
    return "it ends within 30 days";
  }
  if (sorted(ossl::ExcludedDNS(c)) != caExcluded()) return "its excluded names differ from this version's";
  if (!ServerAuthOnly(c)) return "its extended key usage is not server authentication alone";
  if (ca.Key == nullptr || X509_check_private_key(c, ca.Key.get()) != 1) {
    ossl::LastError();  // drop the queued reason
    return "its key does not belong to its certificate";
  }
  return "";
}

Result<LoadedCA> LoadOrCreate(const std::string& folder, Time now) {
  LoadedCA out;
  auto loaded = Load(folder);
  if (!loaded && !Is(loaded.error(), ErrNoAuthority)) return Fail(loaded.error());
  if (loaded) {
    out.Renewed = stale(*loaded, now);
    if (out.Renewed.empty()) {
      auto readable = KeyReadableByUsers(folder);
      if (readable && !*readable) {
        out.Authority = std::move(*loaded);
        return out;
      }
      // A key whose list cannot be checked is treated as exposed.
      out.Renewed = readable ? "its key is readable by other accounts"
                             : "its key's permissions could not be checked: " + readable.error().Message();
    }
    if (auto removed = RemoveFiles(folder); !removed) return Fail(removed.error());
  }
  auto made = Create(folder, now);
  if (!made) return Fail(made.error());
  out.Authority = std::move(*made);
  out.Created = true;
  return out;
}

}  // namespace brisel::webproxy
