// The running process's own token: its account, whether it is elevated,
// whether it holds the Administrators group, and the two privileges the
// system switches on for a moment (backup and restore). In the simulation
// elevation is real: a process running as root (geteuid() == 0) is an
// elevated administrator; any other account is a standard user.
// Thread safety: safe for concurrent use; a privilege holds for every thread
// of the process, as on Windows.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/platform/security.h"

namespace brisel::platform {

// The account of this process (the token's user): its SID and name.
struct Account {
  Sid sid;
  std::string name;
};

// Reads this process's account from its token. Errors carry a WinError.
[[nodiscard]] Result<Account> CurrentAccount();

// Whether the process runs elevated (TokenElevation).
bool IsElevated();

// Whether the token holds the Administrators group enabled
// (CheckTokenMembership); false for a filtered administrator token, so the
// same as IsElevated here. Errors carry a WinError.
[[nodiscard]] Result<bool> IsAdministratorsMember();

// The whole token as an access check sees it: the account with its groups;
// an elevated process also holds Administrators.
[[nodiscard]] Result<Token> ProcessToken();

// The privileges the system adjusts. An elevated token holds both
// (disabled until switched on); a standard user's token holds neither.
enum class Privilege { kBackup, kRestore };
// "SeBackupPrivilege", "SeRestorePrivilege".
std::string_view PrivilegeName(Privilege p);
// The privilege of a name (LookupPrivilegeValue); 1313 for another name.
[[nodiscard]] Result<Privilege> LookupPrivilege(std::string_view name);
// Switches a privilege on or off in this process's token
// (AdjustTokenPrivileges) and returns whether it was on before, so that a
// caller can put it back. A token without the privilege gives 1300 (not all
// privileges assigned) and nothing changes.
[[nodiscard]] Result<bool> SetPrivilege(Privilege p, bool enable);
// Whether the privilege is on now (false when the token lacks it).
bool PrivilegeEnabled(Privilege p);

// Switches the privileges on for its own lifetime: each one it switched on
// (it was off before) is switched off again at the end; one that was on
// already stays on, as whoever switched it on expects, and one the token
// lacks is simply not there (the work runs without it).
class ScopedPrivileges {
 public:
  explicit ScopedPrivileges(std::initializer_list<Privilege> wanted) {
    for (Privilege p : wanted) {
      auto before = SetPrivilege(p, true);
      if (before && !*before) switched_.push_back(p);
    }
  }
  ~ScopedPrivileges() {
    for (Privilege p : switched_) (void)SetPrivilege(p, false);
  }
  ScopedPrivileges(const ScopedPrivileges&) = delete;
  ScopedPrivileges& operator=(const ScopedPrivileges&) = delete;

 private:
  std::vector<Privilege> switched_;
};

}  // namespace brisel::platform
