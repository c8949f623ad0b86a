// Sessions with a user at the console and the helpers started in them.
#include <fmt/format.h>

#include "internal/platform/winerror.h"
#include "internal/session/session.h"

namespace brisel::session {

Result<std::vector<uint32_t>> Active() {
  auto all = platform::Sessions();
  if (!all) return Fail(Error::Wrap("listing the signed-in sessions", all.error()));
  std::vector<uint32_t> out;
  for (const platform::SessionEntry& s : *all) {
    if (s.id != 0 && s.state == platform::kWTSActive) out.push_back(s.id);
  }
  return out;
}

Result<Helper> Start(uint32_t session, const std::string& program, const std::vector<std::string>& args) {
  auto p = platform::StartInSession(session, platform::RunAs::kSystem, program, args, false);
  if (!p) return Fail(Error::Wrap("starting the helper", p.error()));
  Helper h;
  h.Session = session;
  h.PID = p->Pid();
  h.Out = p->Out();
  h.process = std::move(*p);
  return h;
}

Result<Child> StartAsUser(const std::string& program, const std::vector<std::string>& args) {
  const uint32_t session = platform::CurrentSession();
  auto p = platform::StartInSession(session, platform::RunAs::kSignedInUser, program, args, true);
  if (!p) {
    if (platform::IsWinError(p.error(), 1008)) {
      return Fail(Wrapf(p.error(), "finding who is signed in to session {}", session));
    }
    return Fail(Error::Wrap("starting the helper", p.error()));
  }
  Child c;
  c.PID = p->Pid();
  c.In = p->In();
  c.Out = p->Out();
  c.process = std::move(*p);
  return c;
}

}  // namespace brisel::session
