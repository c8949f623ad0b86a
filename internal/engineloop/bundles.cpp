#include "internal/engineloop/bundles.h"

#include "internal/base/file.h"
#include "internal/base/log.h"

namespace brisel::engineloop {

Result<filter::Loaded> ListBundles::Load(const Context& ctx, const config::Config& enforced) {
  auto loaded = load_(ctx, enforced);
  if (loaded) keepPrevious(*loaded);
  return loaded;
}

void ListBundles::keepPrevious(filter::Loaded& loaded) {
  std::lock_guard lk(mu_);
  for (const filter::LoadError& f : loaded.Failures) {
    auto it = last_.find(f.ListID);
    if (it == last_.end()) continue;
    const filter::Bundle& b = it->second;
    if (!b.Path.empty() && !FileExists(b.Path)) continue;
    log::Warn("list unavailable; keeping the rules it had", {{"list", f.SourceID}, {"err", f.Err}});
    loaded.Bundles.push_back(b);
  }
  last_.clear();
  for (const filter::Bundle& b : loaded.Bundles) last_.insert_or_assign(b.ID, b);
}

}  // namespace brisel::engineloop
