#include "internal/partner/gate.h"

#include "internal/config/focus.h"
#include "internal/config/hardmoment.h"
#include "internal/config/pending.h"
#include "internal/guard/password.h"
#include "internal/partner/partner.h"

namespace brisel::partner {

Status ImportGate(const std::string& key_path, const config::Config& cur, const config::Config& next,
                  std::string_view typed, Time now) {
  const config::Protection p = config::focusView(config::hardMomentView(cur, now), now).Protection;
  const bool is_protected = !p.PasswordHash.empty() || p.Partner.Set();
  const config::Protection& n = next.Protection;
  const bool secret_change = !cur.Protection.PasswordHash.empty() &&
                             (n.PasswordHash != cur.Protection.PasswordHash ||
                              (n.Partner.Set() && n.Partner.Key != cur.Protection.Partner.Key));
  const bool needs_key = is_protected && config::NeedsKey(cur, next, now);
  if (needs_key && secret_change && p.Partner.Set()) return Fail(Error(ErrPasswordUnderPartner));
  if (needs_key) return Unlock(key_path, typed, now, p);
  if (!secret_change) return Ok();
  if (typed.empty()) return Fail(Error(ErrNoPassword));
  return guard::Hash(cur.Protection.PasswordHash).Verify(typed);
}

}  // namespace brisel::partner
