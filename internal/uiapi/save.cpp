// The direct save and the questions asked before it: the keep steps, the
// password-or-partner check, what an edit weakens and how long it waits.
#include "internal/config/change.h"
#include "internal/config/focus.h"
#include "internal/config/pending.h"
#include "internal/configfile/store.h"
#include "internal/config/weaken.h"
#include "internal/guard/password.h"
#include "internal/partner/partner.h"
#include "internal/uiapi/api.h"

namespace brisel::uiapi {

config::Config keep(const config::Config& stored, const config::Config& edited) {
  config::Config n = config::KeepFocus(stored, edited);
  // The partner comes and goes only through the partner operations.
  n.Protection.Partner = stored.Protection.Partner;
  // An edit never shortens a running hard moment.
  if (stored.Protection.HardMomentUntil > n.Protection.HardMomentUntil) {
    n.Protection.HardMomentUntil = stored.Protection.HardMomentUntil;
  }
  // Weakens sees no change of the hash, so no check would guard one: the
  // password is set, changed and cleared only by the password operations.
  n.Protection.PasswordHash = stored.Protection.PasswordHash;
  return n;
}

config::Config toSave(const config::Config& stored, const config::Config& edited,
                      const std::optional<config::Config>& base) {
  return keep(stored, base ? config::MergeEdit(*base, stored, edited) : edited);
}

Status API::checkPassword(std::string_view password, const config::Config& stored,
                          const config::Config& next) const {
  const Time now = this->now();
  const config::Config g = enforce(stored, now);
  if (g.Protection.Partner.Set()) {
    if (!config::NeedsKey(stored, next, now)) return Ok();
    // With a partner only their code opens the gate, never the password.
    Status st = partner::Unlock(partner::KeyPath(settingsPath_), password, now, g.Protection);
    if (!st && isPermission(st.error())) return Fail(needsAdmin(st.error()));
    return st;
  }
  if (g.Protection.PasswordHash.empty() || config::Weakens(stored, next, now).empty()) return Ok();
  if (password.empty()) return Fail(Error(partner::ErrNoPassword));
  return guard::Hash(g.Protection.PasswordHash).Verify(password);
}

Status API::SaveSettings(const config::Config& edited, std::string_view password,
                         const std::optional<config::Config>& base) const {
  auto stored = Settings();
  if (!stored) return Fail(stored.error());
  const config::Config next = toSave(*stored, edited, base);
  if (Status st = checkPassword(password, *stored, next); !st) return st;
  if (Status st = next.Validate(); !st) return st;
  return writeSettings(settingsPath_, next);
}

Status writeSettings(const std::string& path, const config::Config& c) {
  Status st = config::Save(path, c);
  if (!st && isPermission(st.error()) && !Is(st.error(), config::ErrSavedUnprotected)) {
    return Fail(needsAdmin(st.error()));
  }
  return st;
}

Result<API::Weakening> API::WeakensBy(const config::Config& edited, const std::optional<config::Config>& base) const {
  auto stored = Settings();
  if (!stored) return Fail(stored.error());
  return weakening(*stored, toSave(*stored, edited, base), now());
}

API::Weakening weakening(const config::Config& stored, const config::Config& next, Time now) {
  API::Weakening w;
  w.Reasons = config::Weakens(stored, next, now);
  const config::Config f = enforce(stored, now);
  const Duration hold = config::Hold(f, next, f.Protection.UnblockDelay, now);
  if (!w.Reasons.empty() && hold > Duration(0)) w.Wait = roughly(hold);
  return w;
}

Result<std::vector<std::string>> API::RestartRequired(const config::Config& edited) const {
  auto stored = Settings();
  if (!stored) return Fail(stored.error());
  return config::RestartRequired(*stored, edited);
}

}  // namespace brisel::uiapi
