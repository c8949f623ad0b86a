#include "internal/guard/reclaim.h"
#include "internal/guard/acl.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>

#include "internal/base/file.h"
#include "internal/base/text.h"
#include "internal/platform/file_security.h"
#include "internal/platform/security.h"
#include "internal/platform/token.h"
#include "internal/platform/winerror.h"

namespace brisel::guard {
namespace {

using platform::Ace;
using platform::AceType;
using platform::Sid;
using platform::WellKnown;
namespace rights = platform::rights;

// Rights that change an object, its list or its folder's contents. Unlike
// the write test of Inspect, deleting a child counts: a user who may delete
// the settings file may plant another.
constexpr uint32_t kWriteLike = rights::kGenericAll | rights::kGenericWrite | rights::kWriteOwner |
                                rights::kWriteDac | rights::kDelete | rights::kFileWriteAttributes |
                                rights::kFileWriteEa | rights::kFileDeleteChild |
                                rights::kFileAppendData | rights::kFileWriteData;

// Who may own and who may write inside the folder, built once a run.
struct Trust {
  Sid admins;
  std::vector<Sid> owners;   // Administrators, SYSTEM, TrustedInstaller
  std::vector<Sid> writers;  // OWNER RIGHTS, this account, Administrators, SYSTEM, TrustedInstaller

  bool Owner(const Sid& s) const { return std::ranges::find(owners, s) != owners.end(); }
  bool Writer(const Sid& s) const { return std::ranges::find(writers, s) != writers.end(); }
};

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

// Whether a list leaves write-like rights to trusted accounts only: read-only
// allows for anyone, write allows for trusted writers, denies for anyone but
// trusted writers, and nothing else.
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

// The protective list for the folder itself, passed on to what lies below.
Result<platform::Acl> FolderList() {
  const uint8_t inherit = platform::ace_flags::kObjectInherit | platform::ace_flags::kContainerInherit;
  auto admins = LookUpSid(WellKnown::kAdministrators, "Administrators");
  if (!admins) return Fail(admins.error());
  auto system = LookUpSid(WellKnown::kLocalSystem, "LocalSystem");
  if (!system) return Fail(system.error());
  auto users = LookUpSid(WellKnown::kUsers, "Users");
  if (!users) return Fail(users.error());
  auto owner = LookUpSid(WellKnown::kOwnerRights, "OWNER RIGHTS");
  if (!owner) return Fail(owner.error());
  return platform::Acl{platform::Allow(*admins, rights::kGenericAll, inherit),
                       platform::Allow(*system, rights::kGenericAll, inherit),
                       platform::Allow(*users, rights::kGenericRead | rights::kGenericExecute, inherit),
                       platform::Allow(*owner, 0, inherit)};
}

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

// The new list of an entry whose list is not acceptable: its own entries
// narrowed, or for a null list (everyone may do anything) the protective
// list, which is narrower still.
Result<platform::Acl> NarrowedList(const platform::SecurityDescriptor& sd, const Trust& t, bool root) {
  const uint8_t inherit = root ? platform::ace_flags::kObjectInherit | platform::ace_flags::kContainerInherit : 0;
  if (sd.DaclPresent() && sd.dacl) return Narrowed(*sd.dacl, t, root || sd.Protected(), inherit);
  auto list = FolderList();
  if (!list) return Fail(list.error());
  if (!root) {
    for (Ace& ace : *list) ace.flags = 0;
  }
  return list;
}

// Before the folder's list changes: each entry in it whose list comes from
// the folder gets the list it has now as its own, so the change reaches no
// file (a private one must not become readable). Links are left alone.
std::vector<Error> PinChildren(const std::string& dir) {
  std::vector<Error> errs;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    const std::string path = it->path().string();
    auto info = platform::StatFile(path, false);
    if (!info || info->link) continue;
    auto sd = platform::GetFileSecurity(path);
    if (!sd || !sd->DaclPresent() || !sd->dacl || sd->Protected()) continue;
    platform::Acl own = *sd->dacl;
    for (Ace& ace : own) ace.flags &= ~platform::ace_flags::kInherited;
    if (Status st = platform::SetFileDacl(path, own, true); !st) {
      errs.push_back(Wrapf(st.error(), "keeping the permissions of {}", Quote(path)));
    }
  }
  return errs;
}

// Before every change: the entry at path must still be the one examined, so
// that nothing swapped in meanwhile (a link to a system file) is changed.
Status SameEntry(const std::string& path, const platform::FileInfo& seen) {
  auto now = platform::StatFile(path, false);
  if (!now || now->volume != seen.volume || now->index != seen.index || now->link) {
    return Fail(Errorf("{} was replaced while it was being checked", Quote(path)));
  }
  return Ok();
}

// Deletes a link itself (unlink never follows it).
Status DeleteLink(const std::string& path, const platform::FileInfo& seen) {
  auto now = platform::StatFile(path, false);
  if (!now || now->volume != seen.volume || now->index != seen.index) {
    return Fail(Errorf("{} was replaced while it was being checked", Quote(path)));
  }
  if (::unlink(path.c_str()) != 0) {
    return Fail(Wrapf(platform::FromErrno(errno), "deleting the link {}", Quote(path)));
  }
  return Ok();
}

// Checks one entry and repairs it. Returns its change line (empty when
// nothing changed) or the failure that ended the check.
Result<std::string> CheckEntry(const std::string& path, bool root, const Trust& t,
                               platform::FileInfo* info_out) {
  auto info = platform::StatFile(path, false);
  if (!info) return Fail(Wrapf(info.error(), "opening {}", Quote(path)));
  *info_out = *info;
  const bool link = info->link || (!info->directory && info->links > 1);
  if (link) {
    if (root) return Fail(Errorf("{} is a link, not a directory; refusing to use it", Quote(path)));
    if (auto st = DeleteLink(path, *info); !st) return Fail(st.error());
    return "deleted " + path + ", a link Brisel did not make";
  }
  auto sd = platform::GetFileSecurity(path);
  if (!sd) return Fail(Wrapf(sd.error(), "reading the permissions of {}", Quote(path)));
  const bool bad_owner = !sd->owner || !t.Owner(*sd->owner);
  bool bad_list = !sd->DaclPresent() || !Acceptable(sd->dacl, t);
  if (root && !sd->Protected()) bad_list = true;
  if (!bad_owner && !bad_list) return std::string();

  std::vector<std::string> actions;
  auto line = [&] { return path + ": " + JoinStrings(actions, ", "); };
  if (bad_owner) {
    Status st = SameEntry(path, *info);
    if (st) st = platform::SetFileOwner(path, t.admins);
    if (!st) return Fail(Wrapf(st.error(), "taking ownership of {}", Quote(path)));
    actions.push_back("owner set to Administrators");
  }
  if (bad_list) {
    auto acl = NarrowedList(*sd, t, root);
    if (!acl) return Fail(acl.error());
    if (root) {
      if (std::vector<Error> errs = PinChildren(path); !errs.empty()) return Fail(Error::Join(errs));
    }
    Status st = SameEntry(path, *info);
    // The folder's list is protected, so nothing above can widen it; an
    // entry keeps whatever protection it had.
    if (st) st = platform::SetFileDacl(path, *acl, root || sd->Protected());
    if (!st) return Fail(Wrapf(st.error(), "restricting {}", Quote(path)));
    actions.push_back(root ? "restricted to administrators" : "write access of other accounts taken away");
  }
  return line();
}

// The names in a folder, sorted, or the error of listing it.
Result<std::vector<std::string>> Names(const std::string& dir) {
  namespace fs = std::filesystem;
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  if (ec) return Fail(Wrapf(platform::FromErrno(ec.value()), "reading the directory {}", Quote(dir)));
  std::ranges::sort(names);
  return names;
}

struct Walk {
  const Trust& trust;
  std::vector<std::string> changes;
  std::vector<Error> errs;

  void Visit(const std::string& path, bool root) {
    platform::FileInfo info;
    auto line = CheckEntry(path, root, trust, &info);
    if (!line) {
      errs.push_back(line.error());
    } else if (!line->empty()) {
      changes.push_back(*line);
    }
  }
  // The folder itself, then the engine's own entries in it, by name; a
  // refused folder (a link) is never entered.
  void Run(const std::string& dir, const std::vector<std::string>& owned) {
    Visit(dir, true);
    if (!errs.empty() && changes.empty() && IsLinkRefusal(dir)) return;
    auto names = Names(dir);
    if (!names) {
      errs.push_back(names.error());
      return;
    }
    for (const std::string& name : *names) {
      if (std::ranges::find(owned, name) != owned.end()) Visit(JoinPath(dir, name), false);
    }
  }
  static bool IsLinkRefusal(const std::string& dir) {
    auto info = platform::StatFile(dir, false);
    return !info || info->link || !info->directory;
  }
};

}  // namespace

Reclaimed ReclaimDir(const std::string& dir, const std::vector<std::string>& owned) {
  auto trust = BuildTrust();
  if (!trust) return {{}, Fail(trust.error())};
  // The backup and restore privileges would let the walk open entries whose
  // lists shut administrators out; the platform layer has no such switch, so
  // the walk runs without them, as it does when the token cannot be opened.
  Walk walk{*trust, {}, {}};
  walk.Run(dir, owned);
  return {std::move(walk.changes), JoinStatus(std::move(walk.errs))};
}

}  // namespace brisel::guard
