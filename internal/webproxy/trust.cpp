// The root store entry and Firefox's policy value.
#include "internal/webproxy/trust.h"

#include <optional>

#include "internal/platform/certstore.h"
#include "internal/platform/registry.h"
#include "internal/platform/winerror.h"
#include "internal/webproxy/ossl.h"

namespace brisel::webproxy {
namespace {

namespace flags = platform::cert_store_flags;
using platform::RegRoot;
namespace key_access = platform::key_access;

Result<platform::CertStore> openRootStoreFlags(uint32_t open_flags) {
  return platform::OpenSystemStore("ROOT", open_flags);
}

Result<platform::CertStore> openRootStore() {
  auto store = openRootStoreFlags(flags::kLocalMachine);
  if (!store) return Fail(Wrapf(store.error(), "opening the machine trust store (administrator rights are required)"));
  return store;
}

// The encoding of the first certificate of the store named kAuthorityName;
// certificates that do not parse are passed over.
std::optional<std::string> findOurs(const platform::CertStore& store) {
  auto all = store.Certificates();
  if (!all) return std::nullopt;
  for (std::string& der : *all) {
    auto cert = ossl::ParseCertDER(der);
    if (cert && ossl::SubjectCN(cert->get()) == kAuthorityName) return std::move(der);
  }
  return std::nullopt;
}

bool NoValue(const Error& err) { return platform::WinErrorCode(err) == platform::kErrorFileNotFound; }

Error FirefoxOpenError(const Error& cause) {
  return Wrapf(cause, "opening Firefox's certificate policy (administrator rights are required)");
}

const std::string kValue(platform::kImportEnterpriseRoots);

}  // namespace

Status Trust(const CA& ca) {
  if (ca.DER.empty()) return Fail(Error("the authority has no certificate to trust"));
  auto store = openRootStore();
  if (!store) return Fail(store.error());
  Status added = store->Add(ca.DER);
  store->Close();
  if (!added) return Fail(Wrapf(added.error(), "adding the authority to the trust store"));
  return Ok();
}

Result<int> Untrust() {
  auto store = openRootStore();
  if (!store) return Fail(store.error());
  int removed = 0;
  while (auto der = findOurs(*store)) {
    if (auto st = store->Delete(*der); !st) {
      store->Close();
      return Fail(Wrapf(st.error(), "removing the authority").WithDetail(removed));
    }
    ++removed;
  }
  store->Close();
  return removed;
}

Result<bool> Trusted() {
  auto store = openRootStoreFlags(flags::kLocalMachine | flags::kReadOnly);
  if (!store) return Fail(Wrapf(store.error(), "opening the machine trust store"));
  bool found = findOurs(*store).has_value();
  store->Close();
  return found;
}

Status TrustFirefox() {
  auto key = platform::CreateKey(RegRoot::kLocalMachine, platform::kFirefoxCertificatesPolicyKey, key_access::kSetValue);
  if (!key) return Fail(FirefoxOpenError(key.error()));
  Status set = key->SetValue(kValue, platform::RegValue::Dword(1));
  key->Close();
  if (!set) return Fail(Wrapf(set.error(), "setting {}", kValue));
  return Ok();
}

Result<bool> UntrustFirefox() {
  auto key = platform::OpenKey(RegRoot::kLocalMachine, platform::kFirefoxCertificatesPolicyKey,
                               key_access::kQueryValue | key_access::kSetValue);
  if (!key) {
    if (NoValue(key.error())) return false;
    return Fail(FirefoxOpenError(key.error()));
  }
  auto value = key->QueryValue(kValue);
  if (!value) {
    if (NoValue(value.error())) return false;
    return Fail(Wrapf(value.error(), "reading {}", kValue));
  }
  if (value->type != platform::RegType::kDword && value->type != platform::RegType::kQword) {
    return Fail(Wrapf(platform::WinErr(platform::kErrorUnsupportedType), "reading {}", kValue));
  }
  if (value->number != 1) return false;  // someone else's setting
  if (auto st = key->DeleteValue(kValue); !st && !NoValue(st.error())) {
    return Fail(Wrapf(st.error(), "removing {}", kValue));
  }
  return true;
}

Result<bool> FirefoxTrusts() {
  auto key = platform::OpenKey(RegRoot::kLocalMachine, platform::kFirefoxCertificatesPolicyKey, key_access::kQueryValue);
  if (!key) {
    if (NoValue(key.error())) return false;
    return Fail(key.error());
  }
  auto value = key->QueryValue(kValue);
  if (!value) return false;
  return (value->type == platform::RegType::kDword || value->type == platform::RegType::kQword) && value->number == 1;
}

}  // namespace brisel::webproxy
