#include "internal/partner/gate.h"

#include "internal/config/enforced.h"
#include "internal/config/pending.h"
#include "internal/guard/password.h"
#include "internal/partner/partner.h"

namespace brisel::partner {
namespace {

// What the gate weighs: whether the settings in force are guarded, whether
// the change weakens them, and whether it touches the secrets themselves.
struct Weighed {
  config::Protection inForce;
  bool needsKey = false;
  bool secretChange = false;
};

Weighed weigh(const config::Config& cur, const config::Config& next, Time now) {
  Weighed w;
  w.inForce = config::Enforced(cur, now).Protection;
  const bool is_protected = !w.inForce.PasswordHash.empty() || w.inForce.Partner.Set();
  const config::Protection& n = next.Protection;
  w.secretChange = !cur.Protection.PasswordHash.empty() &&
                   (n.PasswordHash != cur.Protection.PasswordHash ||
                    (n.Partner.Set() && n.Partner.Key != cur.Protection.Partner.Key));
  w.needsKey = is_protected && config::NeedsKey(cur, next, now);
  return w;
}

// The password commands' and the window's roads cover a change of the
// password alone; a record that differs in anything else takes the road
// of any edit.
Road roadFor(const config::Config& cur, const config::Config& next, Road road) {
  if (road == Road::kChange) return road;
  config::Config only = cur;
  only.Protection.PasswordHash = next.Protection.PasswordHash;
  return only == next ? road : Road::kChange;
}

}  // namespace

bool GateAsks(const config::Config& cur, const config::Config& next, Time now, Road road) {
  road = roadFor(cur, next, road);
  if (road == Road::kKeyInForce) {
    const config::Protection p = config::Enforced(cur, now).Protection;
    return !p.PasswordHash.empty() || p.Partner.Set();
  }
  if (road == Road::kStoredPassword) return !cur.Protection.PasswordHash.empty();
  const Weighed w = weigh(cur, next, now);
  return w.needsKey || w.secretChange;
}

Status Gate(const std::string& key_path, const config::Config& cur, const config::Config& next,
            std::string_view typed, Time now, Road road) {
  road = roadFor(cur, next, road);
  if (road == Road::kKeyInForce) {
    if (!GateAsks(cur, next, now, road)) return Ok();
    return Unlock(key_path, typed, now, config::Enforced(cur, now).Protection);
  }
  if (road == Road::kStoredPassword) {
    if (!GateAsks(cur, next, now, road)) return Ok();
    if (typed.empty()) return Fail(Error(ErrNoPassword));
    return guard::Hash(cur.Protection.PasswordHash).Verify(typed);
  }
  const Weighed w = weigh(cur, next, now);
  if (w.needsKey && w.secretChange && w.inForce.Partner.Set()) return Fail(Error(ErrPasswordUnderPartner));
  if (w.needsKey) return Unlock(key_path, typed, now, w.inForce);
  if (!w.secretChange) return Ok();
  if (typed.empty()) return Fail(Error(ErrNoPassword));
  return guard::Hash(cur.Protection.PasswordHash).Verify(typed);
}

}  // namespace brisel::partner
