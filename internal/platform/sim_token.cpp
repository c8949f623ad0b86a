// The process token of the simulated machine: root is an elevated
// administrator (the local Administrator account, RID 500); any other
// account is a standard user whose RID is 1000 + its uid. A root process
// may take on a person's identity from the script (the environment variable
// below), which its children inherit: the interface of a test then holds a
// standard user's or a filtered administrator's token although CI runs as
// root, and an elevated start ("runas") leaves the variable out.
#include <atomic>
#include <cstdlib>
#include <optional>
#include <pwd.h>
#include <unistd.h>

#include "internal/base/text.h"
#include "internal/platform/folders.h"
#include "internal/platform/script.h"
#include "internal/platform/sim_identity.h"
#include "internal/platform/token.h"
#include "internal/platform/winerror.h"

namespace brisel::platform {
namespace sim {
bool RunsAsLocalSystem();  // sim_accounts.cpp
}

namespace sim {

std::optional<Person> ScriptedPerson() {
  if (geteuid() != 0) return std::nullopt;
  const char* v = std::getenv(kIdentityEnv);
  if (!v) return std::nullopt;
  std::string_view text(v);
  size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon + 1 >= text.size()) return std::nullopt;
  std::string_view kind = text.substr(0, colon);
  if (kind != "standard" && kind != "admin") return std::nullopt;
  return Person{kind == "admin", std::string(text.substr(colon + 1))};
}

}  // namespace sim

namespace script {

void SetIdentity(Identity who, const std::string& name) {
  if (who == Identity::kElevated) {
    unsetenv(sim::kIdentityEnv);
    return;
  }
  const char* kind = who == Identity::kAdministrator ? "admin:" : "standard:";
  setenv(sim::kIdentityEnv, (kind + name).c_str(), 1);
}

}  // namespace script

std::string CurrentUserName() {
  if (auto p = sim::ScriptedPerson()) return p->name;
  uid_t uid = geteuid();
  if (uid == 0) return "Administrator";
  passwd pw;
  passwd* out = nullptr;
  char buf[4096];
  if (getpwuid_r(uid, &pw, buf, sizeof buf, &out) == 0 && out && out->pw_name && *out->pw_name) {
    return out->pw_name;
  }
  return "user" + std::to_string(uid);
}

bool IsElevated() { return geteuid() == 0 && !sim::ScriptedPerson(); }

Result<Account> CurrentAccount() {
  if (uint32_t code = script::TakeFailure("CurrentAccount", "")) return Fail(WinErr(code));
  if (auto p = sim::ScriptedPerson()) return Account{LocalAccountSid(sim::kPersonRid), p->name};
  uid_t uid = geteuid();
  if (uid == 0 && sim::RunsAsLocalSystem()) return Account{Sid::Parse("S-1-5-18").value(), "SYSTEM"};
  return Account{LocalAccountSid(uid == 0 ? 500 : 1000 + uid), CurrentUserName()};
}

Result<bool> IsAdministratorsMember() { return IsElevated(); }

Result<Token> ProcessToken() {
  auto account = CurrentAccount();
  if (!account) return Fail(account.error());
  if (IsElevated()) return AdministratorToken(account->sid);
  Token t = StandardUserToken(account->sid);
  // An administrator's window without elevation: the group is in the token
  // but counts only for deny entries.
  if (auto p = sim::ScriptedPerson(); p && p->administrator) {
    t.deny_only.push_back(WellKnownSid(WellKnown::kAdministrators).value());
  }
  return t;
}

namespace {
// The privileges switched on in this process, one bit each.
std::atomic<unsigned> enabled_privileges{0};
unsigned Bit(Privilege p) { return 1u << static_cast<unsigned>(p); }
}  // namespace

std::string_view PrivilegeName(Privilege p) {
  return p == Privilege::kBackup ? "SeBackupPrivilege" : "SeRestorePrivilege";
}

Result<Privilege> LookupPrivilege(std::string_view name) {
  for (Privilege p : {Privilege::kBackup, Privilege::kRestore}) {
    if (EqualFold(name, PrivilegeName(p))) return p;
  }
  return Fail(WinErr(kErrorNoSuchPrivilege));
}

Result<bool> SetPrivilege(Privilege p, bool enable) {
  if (uint32_t code = script::TakeFailure("AdjustTokenPrivileges", std::string(PrivilegeName(p)))) {
    return Fail(WinErr(code));
  }
  if (!IsElevated()) return Fail(WinErr(kErrorNotAllAssigned));
  unsigned before = enable ? enabled_privileges.fetch_or(Bit(p)) : enabled_privileges.fetch_and(~Bit(p));
  return (before & Bit(p)) != 0;
}

bool PrivilegeEnabled(Privilege p) { return IsElevated() && (enabled_privileges.load() & Bit(p)) != 0; }

}  // namespace brisel::platform
