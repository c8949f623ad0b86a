// Deny entries on one folder or file, the list recorded before a block and
// putting it back.
#include <algorithm>

#include <fmt/format.h>

#include "internal/base/text.h"
#include "internal/pathblock/deny.h"
#include "internal/platform/file_security.h"
#include "internal/platform/folders.h"
#include "internal/platform/token.h"
#include "internal/platform/winerror.h"

namespace brisel::pathblock {
namespace {

using platform::Ace;
using platform::Acl;
namespace ace_flags = platform::ace_flags;
namespace rights = platform::rights;

constexpr std::string_view kRestoreAdvice =
    ". A blocked path denies WRITE_DAC to the Users group and to its own owner, which is what makes the block "
    "stick — so undoing one needs an elevated process. Try: brisel-svc -restore-paths (as administrator)";
constexpr uint8_t kInherit = ace_flags::kContainerInherit | ace_flags::kObjectInherit;
constexpr uint32_t kOwnerRightsMask = rights::kReadControl | rights::kSynchronize | rights::kFileReadAttributes;

bool everyone(std::string_view audience) { return audience == pathrules::kAudienceEveryone; }

bool isDeny(const Ace& a) {
  return a.type == platform::AceType::kAccessDenied || a.type == platform::AceType::kAccessDeniedObject ||
         a.type == platform::AceType::kAccessDeniedCallback;
}
bool inherited(const Ace& a) { return (a.flags & ace_flags::kInherited) != 0; }

// The explicit entries merged as the system merges entries into a list:
// existing entries kept, a grant joined to the trustee's own grant of the
// same inheritance, canonical order (explicit denies, explicit grants, then
// the inherited entries as they were).
Acl merged(const Acl& current, const Ace& deny, const std::optional<Ace>& grant) {
  Acl denies, allows, rest;
  for (const Ace& a : current) {
    if (inherited(a)) rest.push_back(a);
    else if (isDeny(a)) denies.push_back(a);
    else allows.push_back(a);
  }
  if (std::find(denies.begin(), denies.end(), deny) == denies.end()) denies.insert(denies.begin(), deny);
  if (grant) {
    auto same = std::find_if(allows.begin(), allows.end(), [&](const Ace& a) {
      return a.type == platform::AceType::kAccessAllowed && a.sid == grant->sid && a.flags == grant->flags;
    });
    if (same != allows.end()) same->mask |= grant->mask;
    else allows.push_back(*grant);
  }
  Acl out = std::move(denies);
  out.insert(out.end(), allows.begin(), allows.end());
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

}  // namespace

Result<std::string> ParseAudience(std::string_view text) {
  std::string a = ToLower(TrimSpace(text));
  if (a.empty()) return std::string(pathrules::kAudienceUsers);
  if (a == pathrules::kAudienceUsers || a == pathrules::kAudienceEveryone) return a;
  return Fail(Errorf("unknown audience {}: want users or everyone", Quote(text)));
}

Result<platform::Sid> sidFor(std::string_view audience) {
  const bool all = everyone(audience);
  auto sid = platform::WellKnownSid(all ? platform::WellKnown::kEveryone : platform::WellKnown::kUsers);
  if (!sid) return Fail(Wrapf(sid.error(), "looking up the {} SID", all ? "Everyone" : "Users"));
  return sid;
}

uint32_t denyMask(std::string_view audience) { return everyone(audience) ? 0x1017F : 0xD017F; }

Status denyOn(platform::FileHandle& h, const std::string& path, std::string_view audience) {
  auto sid = sidFor(audience);
  if (!sid) return Fail(sid.error());
  auto sd = h.GetSecurity();
  if (!sd) return Fail(Wrapf(sd.error(), "reading the access list of {}", Quote(path)));
  if (!sd->DaclPresent() || !sd->dacl) {
    return Fail(Errorf("reading the access list of {}: the object has no access list", Quote(path)));
  }
  std::optional<Ace> grant;
  if (!everyone(audience)) {
    auto owner_rights = platform::WellKnownSid(platform::WellKnown::kOwnerRights);
    if (!owner_rights) return Fail(Wrapf(owner_rights.error(), "looking up the OWNER RIGHTS SID"));
    grant = platform::Allow(*owner_rights, kOwnerRightsMask, kInherit);
  }
  Acl acl = merged(*sd->dacl, platform::Deny(*sid, denyMask(audience), kInherit), grant);
  if (Status st = h.SetDacl(acl, sd->Protected()); !st) {
    return Fail(Wrapf(st.error(), "applying the access list to {} (are you elevated, and do you own it?)", Quote(path)));
  }
  return Ok();
}

RecordedDacl recordedDacl(const platform::SecurityDescriptor& sd) {
  platform::SecurityDescriptor dacl_only;
  dacl_only.control = sd.control;
  dacl_only.dacl = sd.dacl;
  return RecordedDacl{platform::ToSddl(dacl_only), sd.Protected()};
}

Result<RecordedDacl> daclOf(const platform::FileHandle& h, const std::string& path) {
  auto sd = h.GetSecurity();
  if (!sd) return Fail(Wrapf(sd.error(), "reading the access list of {}", Quote(path)));
  return recordedDacl(*sd);
}

Status withRestorePrivilege(const std::function<Status()>& op) {
  platform::ScopedPrivileges restore({platform::Privilege::kRestore});
  return op();
}

Status restoreDACL(const std::string& path, const std::string& identity, const std::string& sddl,
                   bool is_protected, const pathrules::Machine& m) {
  auto sd = platform::ParseSddl(sddl);
  if (!sd) return Fail(Wrapf(sd.error(), "parsing the recorded access list for {}", Quote(path)));
  if (!sd->DaclPresent() || !sd->dacl) {
    return Fail(Errorf("reading the recorded access list for {}: it holds no access list", Quote(path)));
  }
  Status st = withRestorePrivilege([&]() -> Status {
    auto opened = openAsItself(path, m);
    if (!opened) return Fail(opened.error());
    if (!identity.empty() && opened->Identity != identity) {
      return Fail(Error(ErrDifferentObject, fmt::format("{}: {} (blocked as {}, now {})", Quote(path),
                                                         ErrDifferentObject.text, identity, opened->Identity)));
    }
    return opened->Handle.SetDacl(*sd->dacl, is_protected);
  });
  if (st) return Ok();
  if (Is(st.error(), ErrDifferentObject) || As<pathrules::ErrRefused>(st.error())) return st;
  // The advice follows the cause, so the error is worded whole; the
  // system's code stays readable as its detail.
  Error err(fmt::format("restoring the access list of {}: {}{}", Quote(path), st.error().Message(), kRestoreAdvice));
  if (const auto* win = As<platform::WinError>(st.error())) err = err.WithDetail(*win);
  return Fail(err);
}

Result<bool> DeniedTo(const std::string& path, std::string_view audience) {
  auto sid = sidFor(audience);
  if (!sid) return Fail(sid.error());
  auto native = platform::ToNativePath(path);
  if (!native) return Fail(Wrapf(native.error(), "reading the access list of {}", Quote(path)));
  auto sd = platform::GetFileSecurity(*native);
  if (!sd) return Fail(Wrapf(sd.error(), "reading the access list of {}", Quote(path)));
  if (!sd->dacl) return false;
  return std::any_of(sd->dacl->begin(), sd->dacl->end(),
                     [&](const Ace& a) { return isDeny(a) && a.sid == *sid; });
}

Result<bool> CarriesBlock(const std::string& native_path, std::string_view audience) {
  auto sid = sidFor(audience);
  if (!sid) return Fail(sid.error());
  auto sd = platform::GetFileSecurity(native_path);
  if (!sd) return Fail(Wrapf(sd.error(), "reading the access list of {}", Quote(native_path)));
  if (!sd->dacl) return false;
  const uint32_t mask = denyMask(audience);
  return std::any_of(sd->dacl->begin(), sd->dacl->end(),
                     [&](const Ace& a) { return isDeny(a) && a.sid == *sid && a.mask == mask; });
}

}  // namespace brisel::pathblock
