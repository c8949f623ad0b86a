// What the loops ask of the engine program beyond the settings: its
// features as one ordered table (feature.h), whether it runs elevated,
// whether the partner agreed to their removal, a kick for the focus watch
// and a flush of the machine's DNS cache.
// Thread safety: a Host must be safe for concurrent use; Features is asked
// once, before the first step, and the features it gives are applied under
// the engine's apply lock.
#pragma once

#include <string>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/time.h"
#include "internal/config/config.h"
#include "internal/engineloop/feature.h"

namespace brisel::engineloop {

class Loops;

class Host {
 public:
  virtual ~Host() = default;

  // Every feature the engine enforces, in the one order in which they are
  // applied and stopped; the features outlive the loops. None by default.
  virtual std::vector<Feature*> Features(Loops& loops);
  // Whether the process runs with administrator rights.
  virtual bool Elevated();
  // `Released` of the partner: the partner agreed, with their code, to being
  // removed from the settings at settings_path.
  virtual bool PartnerReleased(const std::string& settings_path, Time now, const config::Protection& p);
  // Wakes the focus watch at once.
  virtual void KickFocus() {}
  // Flushes the machine's DNS cache, so a changed rule takes effect at once.
  [[nodiscard]] virtual Status FlushNames() { return Ok(); }
};

}  // namespace brisel::engineloop
