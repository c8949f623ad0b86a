#include "internal/guard/acl.h"

#include <cstdio>
#include <optional>

#include "internal/base/file.h"
#include "internal/base/log.h"
#include "internal/base/text.h"
#include "internal/platform/file_security.h"
#include "internal/platform/security.h"
#include "internal/platform/token.h"
#include "internal/platform/winerror.h"

namespace brisel::guard {
namespace {

using platform::Acl;
using platform::Sid;
using platform::WellKnown;
namespace rights = platform::rights;

// What "write" means for the report: any right that changes the object or
// its list (not delete-child, not read-control). Generic all and generic
// write in an entry reach these through the file mapping.
constexpr uint32_t kWriteMask = rights::kWriteOwner | rights::kWriteDac | rights::kDelete |
                                rights::kFileWriteAttributes | rights::kFileWriteEa |
                                rights::kFileAppendData | rights::kFileWriteData;
// Reading the data (generic all and generic read include it).
constexpr uint32_t kReadMask = rights::kFileReadData;

Result<Acl> PrivateList() {
  auto admins = LookUpSid(WellKnown::kAdministrators, "Administrators");
  if (!admins) return Fail(admins.error());
  auto system = LookUpSid(WellKnown::kLocalSystem, "LocalSystem");
  if (!system) return Fail(system.error());
  auto owner = LookUpSid(WellKnown::kOwnerRights, "OWNER RIGHTS");
  if (!owner) return Fail(owner.error());
  return Acl{platform::Allow(*admins, rights::kGenericAll), platform::Allow(*system, rights::kGenericAll),
             platform::Allow(*owner, 0)};
}

// Administrators, SYSTEM and, when it can be read and is neither, the
// running account.
Result<Acl> SecretList() {
  auto admins = LookUpSid(WellKnown::kAdministrators, "Administrators");
  if (!admins) return Fail(admins.error());
  auto system = LookUpSid(WellKnown::kLocalSystem, "LocalSystem");
  if (!system) return Fail(system.error());
  Acl acl{platform::Allow(*admins, rights::kGenericAll), platform::Allow(*system, rights::kGenericAll)};
  // Without the account the file is only less reachable, so a failure to
  // read it is not an error.
  if (auto account = platform::CurrentAccount(); account && account->sid != *admins && account->sid != *system) {
    acl.push_back(platform::Allow(account->sid, rights::kGenericAll));
  }
  return acl;
}

// The rights a standard user holds: any account in Users, Everyone,
// Authenticated Users and INTERACTIVE that no entry names by itself.
uint32_t StandardUserRights(const platform::SecurityDescriptor& sd, const Sid& users) {
  platform::Token t = platform::StandardUserToken(platform::LocalAccountSid(0xFFFFFFF0u));
  if (!t.Holds(users)) t.groups.push_back(users);
  return platform::EffectiveRights(sd, t);
}

}  // namespace

namespace {

// Puts a list of the system's own on one of its files or folders. A place
// where the machine keeps no access lists at all (this build's simulation
// outside its machine root, which it never changes) leaves the file as
// written: nothing there can be protected, and refusing would only stop the
// save. On Windows the code cannot come after the file was written.
Status SetOwnList(const std::string& path, const Acl& acl) {
  Status st = platform::SetFileDacl(path, acl, true);
  if (!st && platform::IsWinError(st.error(), platform::kErrorWriteProtect)) {
    log::Debug("no access list can be kept here; the file stays as written", {{"path", path}});
    return Ok();
  }
  return st;
}

}  // namespace

Result<Acl> ProtectiveList(uint8_t flags) {
  auto admins = LookUpSid(WellKnown::kAdministrators, "Administrators");
  if (!admins) return Fail(admins.error());
  auto system = LookUpSid(WellKnown::kLocalSystem, "LocalSystem");
  if (!system) return Fail(system.error());
  auto users = LookUpSid(WellKnown::kUsers, "Users");
  if (!users) return Fail(users.error());
  auto owner = LookUpSid(WellKnown::kOwnerRights, "OWNER RIGHTS");
  if (!owner) return Fail(owner.error());
  return Acl{platform::Allow(*admins, rights::kGenericAll, flags),
             platform::Allow(*system, rights::kGenericAll, flags),
             platform::Allow(*users, rights::kGenericRead | rights::kGenericExecute, flags),
             platform::Allow(*owner, 0, flags)};
}

Status Protect(const std::string& path) {
  if (auto info = platform::StatFile(path); !info) return Fail(Wrapf(info.error(), "protecting {}", Quote(path)));
  auto acl = ProtectiveList(0);
  if (!acl) return Fail(acl.error());
  if (auto st = SetOwnList(path, *acl); !st) {
    return Fail(Wrapf(st.error(), "applying the access list to {}", Quote(path)));
  }
  return Ok();
}

std::function<Status(const std::string&)> ProtectWhenElevated() {
  if (!platform::IsElevated()) return nullptr;
  return [](const std::string& path) { return Protect(path); };
}

Status ProtectDir(const std::string& path) {
  auto info = platform::StatFile(path);
  if (!info) return Fail(Wrapf(info.error(), "protecting {}", Quote(path)));
  if (!info->directory) return Fail(Errorf("protecting {}: not a directory", Quote(path)));
  auto acl = ProtectiveList(platform::ace_flags::kObjectInherit | platform::ace_flags::kContainerInherit);
  if (!acl) return Fail(acl.error());
  if (auto st = SetOwnList(path, *acl); !st) {
    return Fail(Wrapf(st.error(), "applying the access list to {} (are you elevated?)", Quote(path)));
  }
  return Ok();
}

Status MakePrivate(const std::string& path) {
  if (auto info = platform::StatFile(path); !info) {
    return Fail(Wrapf(info.error(), "making {} private", Quote(path)));
  }
  auto acl = PrivateList();
  if (!acl) return Fail(acl.error());
  if (auto st = SetOwnList(path, *acl); !st) {
    return Fail(Wrapf(st.error(), "applying the access list to {} (are you elevated?)", Quote(path)));
  }
  return Ok();
}

Result<bool> IsPrivate(const std::string& path) {
  auto users = LookUpSid(WellKnown::kUsers, "Users");
  if (!users) return Fail(users.error());
  if (!platform::StatFile(path)) return false;
  auto sd = platform::GetFileSecurity(path);
  if (!sd) return Fail(Wrapf(sd.error(), "reading the access list of {}", Quote(path)));
  if (!sd->DaclPresent()) {
    return Fail(Wrapf(platform::WinErr(platform::kErrorObjectNotFound), "reading the DACL of {}", Quote(path)));
  }
  if (sd->NullDacl() || sd->DaclDefaulted()) return false;
  return (StandardUserRights(*sd, *users) & kReadMask) == 0;
}

Result<AccessReport> Inspect(const std::string& path) {
  AccessReport report{.Path = path};
  if (!platform::StatFile(path)) return report;
  report.Exists = true;
  auto sd = platform::GetFileSecurity(path);
  if (!sd) return Fail(Wrapf(sd.error(), "reading the access list of {}", Quote(path)).WithDetail(report));
  if (!sd->DaclPresent()) {
    return Fail(Wrapf(platform::WinErr(platform::kErrorObjectNotFound), "reading the DACL of {}", Quote(path))
                    .WithDetail(report));
  }
  if (sd->NullDacl() || sd->DaclDefaulted()) {
    report.UsersCanWrite = true;
    report.Inherited = true;
    return report;
  }
  report.Inherited = !sd->Protected();
  auto users = LookUpSid(WellKnown::kUsers, "Users");
  if (!users) return Fail(Error(users.error()).WithDetail(report));
  report.UsersCanWrite = (StandardUserRights(*sd, *users) & kWriteMask) != 0;
  return report;
}

Status WriteSecret(const std::string& path, std::string_view data) {
  auto acl = SecretList();
  if (!acl) return Fail(acl.error());
  platform::SecurityDescriptor sd = platform::SecurityDescriptor::WithDacl(std::move(*acl), true);
  auto file = platform::CreateFileExclusive(path, sd);
  if (!file) return Fail(Wrapf(file.error(), "creating {}", Quote(path)));
  Status st = file->Write(std::span<const char>(data.data(), data.size()));
  if (st) st = file->Sync();
  Status closed = file->Close();
  if (st && !closed) st = closed;
  if (!st) {
    // Never leave a partly written secret behind.
    std::remove(path.c_str());
    return Fail(Wrapf(st.error(), "writing {}", Quote(path)));
  }
  return Ok();
}

Status ProtectSecret(const std::string& temp_path) {
  auto acl = SecretList();
  if (!acl) return Fail(acl.error());
  if (auto st = SetOwnList(temp_path, *acl); !st) {
    return Fail(Wrapf(st.error(), "applying the secret access list"));
  }
  return Ok();
}

Status ReplaceSecret(const std::string& path, std::string_view data) {
  // The list goes on the temporary before the rename (it follows the file),
  // so what lies at path is never readable by others, not even for a moment.
  return WriteFileAtomic(path, data, {.owner_only = true, .before_rename = ProtectSecret});
}

Result<Sid> LookUpSid(WellKnown which, std::string_view name) {
  auto sid = platform::WellKnownSid(which);
  if (!sid) return Fail(Wrapf(sid.error(), "looking up the {} SID", name));
  return sid;
}

bool IsHandOffList(const platform::SecurityDescriptor& sd) {
  static const std::optional<Acl> want = [] {
    auto parsed = platform::ParseSddl(kHandOffSddl);
    return parsed ? parsed->dacl : std::nullopt;
  }();
  return want && sd.DaclPresent() && sd.Protected() && sd.dacl == want;
}

}  // namespace brisel::guard
