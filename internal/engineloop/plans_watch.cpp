#include "internal/engineloop/plans_watch.h"

#include <algorithm>

#include "internal/base/log.h"
#include "internal/config/plans.h"
#include "internal/config/enforced.h"
#include "internal/session/session.h"

namespace brisel::engineloop {

void PlansWatch::Run(const Context& ctx) {
  PlanPass pass;
  do {
    Pass(ctx, &pass);
  } while (ctx.Wait(loops_.options().PlansEvery));
}

void PlansWatch::Pass(const Context& ctx, PlanPass* pass) {
  const Time t = loops_.Now();
  // The watch looks at the view now, outside the apply lock, only to see
  // whether its event happened (and which programs to close); the event it
  // posts works out the one view for its step under the lock, so a change
  // applied meanwhile is never undone by this look.
  const config::Config enforced = config::Enforced(state_.Settings(), t);
  std::vector<std::string> apps = config::PlanAppsAt(enforced, t);
  const std::vector<std::string> blocking = config::PlansBlockingAt(enforced, t);
  // A pause lifts the plans' program blocks and closes nothing.
  if (enforced.Filtering.Paused(t)) apps.clear();
  if (!pass->first && apps != pass->apps) loops_.post(ctx, kPlans);
  if (!pass->first && blocking != pass->blocking) {
    log::Info("blocking plans changed", {{"blocking", blocking}});
    if (Status st = host_.FlushNames(); !st) {
      log::Warn("plans: could not flush the Windows DNS cache; a site a plan now blocks may keep working until its "
                "answer expires",
                {{"err", st.error()}});
    }
  }
  close(apps, pass);
  pass->apps = std::move(apps);
  pass->blocking = blocking;
  pass->first = false;
}

void PlansWatch::close(const std::vector<std::string>& apps, PlanPass* pass) {
  std::set<std::string> refused;
  for (const std::string& exe : apps) {
    const auto& end = loops_.options().EndProgram;
    auto [ended, st] = end ? end(exe) : session::End(exe);
    if (!st && Is(st.error(), session::ErrNeverEnded)) {
      // The settings may name anything; one that must keep running is said
      // once, not at every pass.
      refused.insert(exe);
      if (!pass->refused.contains(exe)) {
        log::Warn("a blocking plan names a program that may never be blocked; it is left running", {{"exe", exe}});
      }
      continue;
    }
    if (!st) log::Warn("could not close an application a plan blocks", {{"exe", exe}, {"err", st.error()}});
    if (ended > 0) log::Info("closed an application a blocking plan blocks", {{"exe", exe}});
  }
  pass->refused = std::move(refused);
}

}  // namespace brisel::engineloop
