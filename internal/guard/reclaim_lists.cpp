#include "internal/guard/reclaim_lists.h"

#include "internal/guard/acl.h"
#include "internal/platform/token.h"

namespace brisel::guard::reclaim {
namespace {

using platform::Ace;
using platform::AceType;
using platform::WellKnown;
namespace rights = platform::rights;

// Rights that change an object, its list or its folder's contents. Unlike
// the write test of Inspect, deleting a child counts: a user who may delete
// the settings file may plant another.
constexpr uint32_t kWriteLike = rights::kGenericAll | rights::kGenericWrite | rights::kWriteOwner |
                                rights::kWriteDac | rights::kDelete | rights::kFileWriteAttributes |
                                rights::kFileWriteEa | rights::kFileDeleteChild |
                                rights::kFileAppendData | rights::kFileWriteData;

// The list with every write-like right of an untrusted account taken out
// and nothing added: what such an account could read it still reads, and
// nobody gains a right. Entries are the explicit ones (inherited ones come
// from the folder again); a deny of a trusted writer and entries of kinds
// not judged here are dropped. Inherited entries are kept as the entry's
// own when its list is to be protected, and otherwise come from the folder
// again. `inherit` marks each entry kept to pass on.
platform::Acl Narrowed(const platform::Acl& acl, const Trust& t, bool keep_inherited, uint8_t inherit) {
  platform::Acl out;
  for (const Ace& ace : acl) {
    if ((ace.flags & platform::ace_flags::kInherited) && !keep_inherited) continue;
    Ace kept = ace;
    kept.flags = static_cast<uint8_t>((ace.flags & ~platform::ace_flags::kInherited) | inherit);
    if (ace.type == AceType::kAccessDenied) {
      if (!t.Writer(ace.sid)) out.push_back(kept);
      continue;
    }
    if (ace.type != AceType::kAccessAllowed) continue;
    if (!t.Writer(ace.sid) && (ace.mask & kWriteLike) != 0) {
      uint32_t m = ace.mask;
      if (m & rights::kGenericAll) m |= rights::kGenericRead | rights::kGenericExecute;
      kept.mask = m & ~kWriteLike;
      if (kept.mask == 0) continue;
    }
    out.push_back(kept);
  }
  return out;
}

}  // namespace

Result<Trust> BuildTrust() {
  auto admins = LookUpSid(WellKnown::kAdministrators, "Administrators");
  if (!admins) return Fail(admins.error());
  auto system = LookUpSid(WellKnown::kLocalSystem, "LocalSystem");
  if (!system) return Fail(system.error());
  auto installer = LookUpSid(WellKnown::kTrustedInstaller, "TrustedInstaller");
  if (!installer) return Fail(installer.error());
  auto owner_rights = LookUpSid(WellKnown::kOwnerRights, "OWNER RIGHTS");
  if (!owner_rights) return Fail(owner_rights.error());
  auto account = platform::CurrentAccount();
  if (!account) return Fail(Wrapf(account.error(), "reading this process's account"));
  return Trust{*admins,
               {*admins, *system, *installer},
               {*owner_rights, account->sid, *admins, *system, *installer}};
}

bool Acceptable(const std::optional<platform::Acl>& acl, const Trust& t) {
  if (!acl) return false;  // a null list lets everyone do anything
  for (const Ace& ace : *acl) {
    switch (ace.type) {
      case AceType::kAccessAllowed:
        if ((ace.mask & kWriteLike) != 0 && !t.Writer(ace.sid)) return false;
        break;
      case AceType::kAccessDenied:
        if (t.Writer(ace.sid)) return false;
        break;
      default:
        return false;  // object, callback and audit entries are not ours to judge
    }
  }
  return true;
}

Result<platform::Acl> NarrowedList(const platform::SecurityDescriptor& sd, const Trust& t, bool root) {
  const uint8_t inherit = root ? platform::ace_flags::kObjectInherit | platform::ace_flags::kContainerInherit : 0;
  if (sd.DaclPresent() && sd.dacl) return Narrowed(*sd.dacl, t, root || sd.Protected(), inherit);
  return ProtectiveList(inherit);
}

}  // namespace brisel::guard::reclaim
