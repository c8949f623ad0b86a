#include "internal/engineloop/fakesite_feature.h"

#include "internal/base/log.h"
#include "internal/config/change.h"
#include "internal/engineloop/loops.h"
#include "internal/engineloop/protect.h"

namespace brisel::engineloop {

FakeSiteFeature::FakeSiteFeature(Loops& loops, std::function<void(const config::Config&)> newSites)
    : loops_(loops), newSites_(std::move(newSites)) {}

bool FakeSiteFeature::Changed(const config::Config& prev, const config::Config& next) const {
  return config::FakeSiteChanged(prev, next);
}

Status FakeSiteFeature::Apply(const Context&, const FeatureStep& s) {
  const config::FakeSite& p = s.enforced.FakeSite;
  logins_.store(p.WarnLogins ? p.Logins() : nullptr);
  scamPages_.store(p.StopScamPages);
  if (newSites_) newSites_(s.enforced);
  // The handler's look-alikes and rebinding switch come with its policy.
  loops_.publishPolicy(s.next, s.enforced);
  if (s.starting()) return Ok();
  log::Info("fake-site protection updated",
            {{"lookalikes_blocked", p.BlockLookalikes}, {"sign_in_warning", p.WarnLogins},
             {"scam_pages_stopped", p.StopScamPages}, {"new_sites_warned", p.WarnNewSites},
             {"own_sites", s.next.FakeSite.Sites.size()}});
  return Ok();
}

Status LogPrivacyFeature::Apply(const Context&, const FeatureStep& s) {
  const auto& storePath = loops_.options().StorePath;
  auto path = storePath ? storePath() : Result<std::string>(Fail(Errorf("no statistics database")));
  if (!path) {
    // Without a path there is nothing to change; say so once, not at every
    // change of the setting.
    if (!warned_.exchange(true)) {
      log::Warn("could not work out where the statistics database is, so who can read it is left as it is",
                {{"err", path.error()}});
    }
    return Ok();
  }
  applyLogPrivacy(*path, s.next.Statistics.Private, host_.Elevated());
  return Ok();
}

}  // namespace brisel::engineloop
