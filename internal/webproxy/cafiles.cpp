// Reading, deleting and checking the authority's two files.
#include <openssl/x509.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "internal/base/file.h"
#include "internal/base/text.h"
#include "internal/guard/acl.h"
#include "internal/layout/layout.h"
#include "internal/platform/file_security.h"
#include "internal/platform/token.h"
#include "internal/webproxy/ca.h"
#include "internal/webproxy/ossl.h"

namespace brisel::webproxy {
namespace {

using platform::AceType;
namespace rights = platform::rights;

Result<std::string> ReadPart(const std::string& path) {
  auto text = ReadRegularFile(path);
  if (!text) {
    if (Is(text.error(), ErrNotExist)) return Fail(Error(ErrNoAuthority));
    return Fail(text.error());  // already "reading {:?}: <cause>"
  }
  return text;
}

bool AllowEntry(const platform::Ace& ace) {
  return ace.type == AceType::kAccessAllowed || ace.type == AceType::kAccessAllowedObject ||
         ace.type == AceType::kAccessAllowedCallback;
}

// Rights that read the key, or let their holder grant themselves that.
constexpr uint32_t kExposing = rights::kFileReadData | rights::kWriteDac | rights::kWriteOwner;

}  // namespace

AuthorityPaths Paths(const std::string& folder) {
  return {layout::PathIn(folder, layout::File::kWebFilterCACert), layout::PathIn(folder, layout::File::kWebFilterCAKey)};
}

Result<CA> Load(const std::string& folder) {
  const AuthorityPaths p = Paths(folder);
  auto cert_text = ReadPart(p.Cert);
  if (!cert_text) return Fail(cert_text.error());
  auto key_text = ReadPart(p.Key);
  if (!key_text) return Fail(key_text.error());
  auto cert_der = ossl::DecodeFirstPEM(*cert_text);
  auto key_der = ossl::DecodeFirstPEM(*key_text);
  if (!cert_der || !key_der) return Fail(Error("the stored web filter authority is not valid PEM"));
  auto cert = ossl::ParseCertDER(*cert_der);
  if (!cert) return Fail(Wrapf(cert.error(), "parsing the authority certificate"));
  auto key = ossl::ParseRSAKeyDER(*key_der);
  if (!key) return Fail(Wrapf(key.error(), "parsing the authority key"));
  return CA{ossl::Share(std::move(*cert)), ossl::Share(std::move(*key)), std::move(*cert_der)};
}

Result<std::vector<std::string>> RemoveFiles(const std::string& folder) {
  const AuthorityPaths p = Paths(folder);
  std::vector<std::string> deleted;
  if (Status st = CheckWritablePath(folder); !st) return Fail(Wrapf(st.error(), "deleting in {}", Quote(folder)));
  for (const std::string& path : {p.Key, p.Cert}) {
    if (std::remove(path.c_str()) == 0) {
      deleted.push_back(path);
    } else if (errno != ENOENT) {
      return Fail(Wrapf(FromErrno("remove", errno), "deleting {}", Quote(path)).WithDetail(deleted));
    }
  }
  return deleted;
}

Result<bool> KeyReadableByUsers(const std::string& folder) {
  // The file's own mode bits grant reading too, whatever its access list
  // says: a key any local account may open is exposed either way.
  struct stat st{};
  if (::stat(Paths(folder).Key.c_str(), &st) != 0) {
    return Fail(Wrapf(FromErrno("stat", errno), "reading the key's permissions"));
  }
  if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) return true;
  auto sd = platform::GetFileSecurity(Paths(folder).Key);
  if (!sd) return Fail(Wrapf(sd.error(), "reading the key's permissions"));
  if (!sd->DaclPresent() || sd->NullDacl()) return true;  // open to everyone
  auto admins = guard::LookUpSid(platform::WellKnown::kAdministrators, "Administrators");
  if (!admins) return Fail(admins.error());
  auto system = guard::LookUpSid(platform::WellKnown::kLocalSystem, "LocalSystem");
  if (!system) return Fail(system.error());
  auto self = platform::CurrentAccount();
  if (!self) return Fail(Wrapf(self.error(), "reading the account this program runs as"));
  auto trusted = [&](const platform::Sid& sid) { return sid == *admins || sid == *system || sid == self->sid; };
  // The owner may always rewrite the list.
  if (sd->owner && !trusted(*sd->owner)) return true;
  for (const platform::Ace& ace : *sd->dacl) {
    if (!AllowEntry(ace) || (ace.flags & platform::ace_flags::kInheritOnly) != 0) continue;
    if ((platform::MapGenericFileRights(ace.mask) & kExposing) != 0 && !trusted(ace.sid)) return true;
  }
  return false;
}

}  // namespace brisel::webproxy
