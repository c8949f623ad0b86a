// Setting, changing and removing the settings password.
#include "internal/uiapi/password.h"

#include "internal/config/enforced.h"
#include "internal/guard/password.h"
#include "internal/partner/gate.h"
#include "internal/partner/partner.h"

namespace brisel::uiapi {

PasswordState API::GetPasswordState() const {
  PasswordState st;
  auto s = Settings();
  if (!s) return st;
  const config::Config f = config::Enforced(*s, now());
  st.Set = !s->Protection.PasswordHash.empty();
  st.InForce = !f.Protection.PasswordHash.empty();
  if (st.InForce && f.Protection.UnblockDelay > Duration(0)) st.ClearWaits = roughly(f.Protection.UnblockDelay);
  return st;
}

Result<config::Config> API::NextWithPassword(std::string_view current, std::string_view next) const {
  auto s = Settings();
  if (!s) return Fail(s.error());
  return withPassword(*s, current, next);
}

Result<config::Config> API::withPassword(const config::Config& stored, std::string_view current,
                                         std::string_view next) const {
  const config::Config* s = &stored;
  config::Config r = stored;
  if (next.empty()) {
    if (s->Protection.PasswordHash.empty()) return Fail(Error(ErrNoPasswordSet));
    r.Protection.PasswordHash.clear();
  } else {
    auto h = guard::NewHash(next);
    if (!h) return Fail(h.error());
    r.Protection.PasswordHash = h->Text();
  }
  // The engine's own gate: the partner's code, not the password, guards
  // the settings while a partner is in force.
  if (Status st = partner::Gate(partner::KeyPath(settingsPath_), *s, r, current, now()); !st) {
    if (isPermission(st.error())) return Fail(needsAdmin(st.error()));
    return Fail(st.error());
  }
  return r;
}

Status API::SetPassword(std::string_view current, std::string_view next) const {
  // Judged against the record stored now, under the settings lock.
  return updateSettings(settingsPath_, [&](const config::Config& stored) -> Result<config::Config> {
    auto r = withPassword(stored, current, next);
    if (!r) return Fail(r.error());
    if (Status st = r->Validate(); !st) return Fail(st.error());
    return r;
  });
}

Status API::SetPasswordElevated(std::string_view current, std::string_view next) const {
  auto r = NextWithPassword(current, next);
  if (!r) return Fail(r.error());
  return saveElevated(current, "", *r);
}

}  // namespace brisel::uiapi
