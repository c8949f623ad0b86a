// How a command tells the entry point which exit code to end with: a
// `Findings` error carries its code and has already said what it had to
// say; the password sentinels map to 3 and 4; every other error exits 1.
// Those are said as a sentence on standard error after a command, and
// logged as "fatal" after the engine's own run. Also the refusal of a
// command that this build does not have yet.
// Thread safety: plain values and pure functions.
#pragma once

#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/partner/partner.h"

namespace brisel::svc {

// An error value that carries a process exit code.
struct Findings {
  int Code = 0;
  std::string What;
  const std::string& Error() const { return What; }
};

// An error whose text is what and whose detail is Findings{code, what}.
brisel::Error FindingsError(int code, std::string what);

// The password gates' refusal when there is nothing to check against or
// nothing was typed; tested by identity. ("incorrect password" is
// guard::ErrIncorrectPassword.)
inline constexpr const ErrorKind& ErrNoPasswordSet = partner::ErrNoPassword;

// The exit code for dispatch's error, in the order of the exit-code table:
// a Findings error anywhere in the chain gives its code (and nothing is
// logged); "incorrect password" 3; "no password is set" 4; anything else 1.
// *log_fatal tells whether the caller still has to say the error.
int ExitCode(const brisel::Error& err, bool* log_fatal);

// The refusal of a command this build does not have yet: "this build of
// brisel-svc does not have <flag> yet".
brisel::Error NotInThisBuild(std::string_view flag);

}  // namespace brisel::svc
