// Setting, changing and removing the settings password.
#include "internal/uiapi/password.h"

#include "internal/config/enforced.h"
#include "internal/configfile/edit.h"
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

namespace {

// The stored record with only the password changed (removed when next is
// empty), not yet judged.
Result<config::Config> passwordChanged(const config::Config& stored, std::string_view next) {
  config::Config r = stored;
  if (next.empty()) {
    if (stored.Protection.PasswordHash.empty()) return Fail(Error(ErrNoPasswordSet));
    r.Protection.PasswordHash.clear();
  } else {
    auto h = guard::NewHash(next);
    if (!h) return Fail(h.error());
    r.Protection.PasswordHash = h->Text();
  }
  return r;
}

}  // namespace

Result<config::Config> API::withPassword(const config::Config& stored, std::string_view current,
                                         std::string_view next) const {
  auto r = passwordChanged(stored, next);
  if (!r) return Fail(r.error());
  // The stored password guards its own change, with or without a partner;
  // the engine's import, run elevated, checks again by its own rules.
  if (Status st = partner::Gate(partner::KeyPath(settingsPath_), stored, *r, current, now(),
                                partner::Road::kStoredPassword);
      !st) {
    if (isPermission(st.error())) return Fail(needsAdmin(st.error()));
    return Fail(st.error());
  }
  return r;
}

Status API::SetPassword(std::string_view current, std::string_view next) const {
  auto s = Settings();
  if (!s) return Fail(s.error());
  auto r = passwordChanged(*s, next);
  if (!r) return Fail(r.error());
  // The settings transaction judges it against the record stored now, with
  // the one gate; a removal under the unblock delay waits as the pending
  // change, the file untouched.
  config::EditRequest req;
  req.Base = *s;
  req.Edited = *r;
  req.Secret = std::string(current);
  req.Now = now();
  req.KeepSecrets = false;
  req.Road = partner::Road::kStoredPassword;
  const config::EditAnswer a = config::Edit(settingsPath_, req);
  if (!a.Result && isPermission(a.Result.error()) && !Is(a.Result.error(), config::ErrSavedUnprotected)) {
    return Fail(needsAdmin(a.Result.error()));
  }
  return a.Result;
}

Status API::SetPasswordElevated(std::string_view current, std::string_view next) const {
  auto r = NextWithPassword(current, next);
  if (!r) return Fail(r.error());
  return saveElevated(current, "", *r);
}

}  // namespace brisel::uiapi
