#include "cmd/brisel-svc/exit_codes.h"

#include "internal/guard/password.h"

namespace brisel::svc {

brisel::Error FindingsError(int code, std::string what) {
  return brisel::Error(what).WithDetail(Findings{code, what});
}

int ExitCode(const brisel::Error& err, bool* log_fatal) {
  *log_fatal = false;
  if (const Findings* f = As<Findings>(err)) return f->Code;
  *log_fatal = true;
  if (Is(err, guard::ErrIncorrectPassword)) return 3;
  if (Is(err, ErrNoPasswordSet)) return 4;
  return 1;
}

brisel::Error NotInThisBuild(std::string_view flag) {
  return Errorf("this build of brisel-svc does not have {} yet", flag);
}

}  // namespace brisel::svc
