// The machine's certificate stores (CertOpenStore with the system store
// provider): open a store by name, add an encoded certificate, enumerate the
// certificates it holds, delete one. Also the names of Firefox's machine
// policy that makes it trust the machine's root store, which sits in the
// registry (registry.h). In the simulation a store is a folder of DER files
// under the machine root, one file a certificate named by its SHA-1
// thumbprint.
// Thread safety: safe for concurrent use, also across processes (every
// change is one atomic rename or unlink); a CertStore is a value owned by
// one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"

namespace brisel::platform {

// Open flags (wincrypt.h values).
namespace cert_store_flags {
inline constexpr uint32_t kReadOnly = 0x00008000;      // CERT_STORE_READONLY_FLAG
inline constexpr uint32_t kLocalMachine = 0x00020000;  // CERT_SYSTEM_STORE_LOCAL_MACHINE
}  // namespace cert_store_flags

// What the certificate calls fail with besides the usual codes.
inline constexpr uint32_t kCryptNotFound = 0x80092004;     // CRYPT_E_NOT_FOUND
inline constexpr uint32_t kCryptAsn1BadTag = 0x8009310B;   // CRYPT_E_ASN1_BADTAG

// Firefox's machine policy for certificates, below HKEY_LOCAL_MACHINE, and
// the DWORD value that makes it accept the machine's root store (1).
inline constexpr std::string_view kFirefoxCertificatesPolicyKey = R"(SOFTWARE\Policies\Mozilla\Firefox\Certificates)";
inline constexpr std::string_view kImportEnterpriseRoots = "ImportEnterpriseRoots";

// An open system store.
class CertStore {
 public:
  CertStore() = default;
  bool IsOpen() const { return open_; }
  // The store's name as opened ("ROOT").
  const std::string& Name() const { return name_; }
  // Closes the store (CertCloseStore); later calls fail with 6.
  void Close() { open_ = false; }

  // Adds an X.509 certificate in its DER encoding with the replace-existing
  // disposition (CertAddEncodedCertificateToStore): an equal certificate
  // already there is replaced, so adding twice keeps one. Errors: 5 on a
  // store opened read-only, kCryptAsn1BadTag for bytes that are no
  // certificate.
  [[nodiscard]] Status Add(std::string_view der);
  // The encoded bytes of every certificate, in the store's order
  // (CertEnumCertificatesInStore).
  [[nodiscard]] Result<std::vector<std::string>> Certificates() const;
  // Deletes the certificate with exactly these bytes
  // (CertDeleteCertificateFromStore). Errors: 5 on a read-only store,
  // kCryptNotFound when the store does not hold it.
  [[nodiscard]] Status Delete(std::string_view der);

 private:
  friend struct CertStoreAccess;
  bool open_ = false;
  bool read_only_ = false;
  std::string name_;
  std::string dir_;  // the simulation's folder of the store
};

// Opens a system store of the local machine by name ("ROOT", "MY", "CA").
// Opening for changes needs administrator rights (5 otherwise); with
// kReadOnly any account may open it. Flags without kLocalMachine give 87.
[[nodiscard]] Result<CertStore> OpenSystemStore(std::string_view name, uint32_t flags);

}  // namespace brisel::platform
