// The process token of the simulated machine: root is an elevated
// administrator (the local Administrator account, RID 500); any other
// account is a standard user whose RID is 1000 + its uid.
#include <pwd.h>
#include <unistd.h>

#include "internal/platform/folders.h"
#include "internal/platform/script.h"
#include "internal/platform/token.h"
#include "internal/platform/winerror.h"

namespace brisel::platform {

std::string CurrentUserName() {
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

bool IsElevated() { return geteuid() == 0; }

Result<Account> CurrentAccount() {
  if (uint32_t code = script::TakeFailure("CurrentAccount", "")) return Fail(WinErr(code));
  uid_t uid = geteuid();
  return Account{LocalAccountSid(uid == 0 ? 500 : 1000 + uid), CurrentUserName()};
}

Result<bool> IsAdministratorsMember() { return IsElevated(); }

Result<Token> ProcessToken() {
  auto account = CurrentAccount();
  if (!account) return Fail(account.error());
  return IsElevated() ? AdministratorToken(account->sid) : StandardUserToken(account->sid);
}

}  // namespace brisel::platform
