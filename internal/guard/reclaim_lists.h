// What reclaiming judges an entry's owner and access list by (internal to
// the guard package): the accounts trusted to own and to write in the data
// folder, whether a list leaves write-like rights to those alone, and the
// list an unacceptable one is narrowed to.
// Thread safety: a Trust is immutable once built; the functions are pure.
#pragma once

#include <algorithm>
#include <optional>
#include <vector>

#include "internal/base/error.h"
#include "internal/platform/security.h"

namespace brisel::guard::reclaim {

// Who may own and who may write inside the folder, built once a run.
struct Trust {
  platform::Sid admins;
  std::vector<platform::Sid> owners;   // Administrators, SYSTEM, TrustedInstaller
  std::vector<platform::Sid> writers;  // OWNER RIGHTS, this account, Administrators, SYSTEM, TrustedInstaller

  bool Owner(const platform::Sid& s) const { return std::ranges::find(owners, s) != owners.end(); }
  bool Writer(const platform::Sid& s) const { return std::ranges::find(writers, s) != writers.end(); }
};

// Errors: "looking up the ... SID: <cause>", "reading this process's
// account: <cause>".
[[nodiscard]] Result<Trust> BuildTrust();

// Whether a list leaves write-like rights to trusted accounts only:
// read-only allows for anyone, write allows for trusted writers, denies for
// anyone but trusted writers, and nothing else. A null list is not.
bool Acceptable(const std::optional<platform::Acl>& acl, const Trust& t);

// The new list of an entry whose list is not acceptable: its own entries
// with every write-like right of an untrusted account taken out and nothing
// added, or for a null list (everyone may do anything) the protective list,
// which is narrower still. The folder's entries are passed on to what lies
// below it.
[[nodiscard]] Result<platform::Acl> NarrowedList(const platform::SecurityDescriptor& sd, const Trust& t, bool root);

}  // namespace brisel::guard::reclaim
