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

Result<Sid> LookUp(WellKnown which, std::string_view name) { return LookUpSid(which, name); }

Result<Trust> BuildTrust() {
  auto admins = LookUp(WellKnown::kAdministrators, "Administrators");
  if (!admins) return Fail(admins.error());
  auto system = LookUp(WellKnown::kLocalSystem, "LocalSystem");
  if (!system) return Fail(system.error());
  auto installer = LookUp(WellKnown::kTrustedInstaller, "TrustedInstaller");
  if (!installer) return Fail(installer.error());
  auto owner_rights = LookUp(WellKnown::kOwnerRights, "OWNER RIGHTS");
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
  auto admins = LookUp(WellKnown::kAdministrators, "Administrators");
  if (!admins) return Fail(admins.error());
  auto system = LookUp(WellKnown::kLocalSystem, "LocalSystem");
  if (!system) return Fail(system.error());
  auto users = LookUp(WellKnown::kUsers, "Users");
  if (!users) return Fail(users.error());
  auto owner = LookUp(WellKnown::kOwnerRights, "OWNER RIGHTS");
  if (!owner) return Fail(owner.error());
  return platform::Acl{platform::Allow(*admins, rights::kGenericAll, inherit),
                       platform::Allow(*system, rights::kGenericAll, inherit),
                       platform::Allow(*users, rights::kGenericRead | rights::kGenericExecute, inherit),
                       platform::Allow(*owner, 0, inherit)};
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
  if (bad_list && root) {
    auto acl = FolderList();
    if (!acl) return Fail(acl.error());
    Status st = SameEntry(path, *info);
    if (st) st = platform::SetFileDacl(path, *acl, true);
    if (!st) return Fail(Wrapf(st.error(), "restricting {}", Quote(path)));
    actions.push_back("restricted to administrators");
  } else if (bad_list) {
    // An empty explicit list that is not protected: the entry keeps only
    // what it inherits from the folder.
    Status st = SameEntry(path, *info);
    if (st) st = platform::SetFileDacl(path, platform::Acl{}, false);
    if (!st) return Fail(Wrapf(st.error(), "resetting the permissions of {}", Quote(path)));
    actions.push_back("permissions reset to the directory's");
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
    // What lies below a folder is walked even when the folder itself could
    // not be repaired; a link (deleted or refused) is never entered.
    if (!info.directory || info.link) return;
    auto names = Names(path);
    if (!names) {
      errs.push_back(names.error());
      return;
    }
    for (const std::string& name : *names) Visit(JoinPath(path, name), false);
  }
};

}  // namespace

Reclaimed ReclaimDir(const std::string& dir) {
  auto trust = BuildTrust();
  if (!trust) return {{}, Fail(trust.error())};
  // The backup and restore privileges would let the walk open entries whose
  // lists shut administrators out; the platform layer has no such switch, so
  // the walk runs without them, as it does when the token cannot be opened.
  Walk walk{*trust, {}, {}};
  walk.Visit(dir, true);
  return {std::move(walk.changes), JoinStatus(std::move(walk.errs))};
}

}  // namespace brisel::guard
