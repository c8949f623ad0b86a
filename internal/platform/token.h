// The running process's own token: its account, whether it is elevated and
// whether it holds the Administrators group. In the simulation elevation is
// real: a process running as root (geteuid() == 0) is an elevated
// administrator; any other account is a standard user.
// Thread safety: safe for concurrent use.
#pragma once

#include <string>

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

}  // namespace brisel::platform
