// The one road from settings to the running DNS filter. The start, every
// settings change, the hard moment, the pause and the timed allows all go
// through these functions: the handler's policy is built whole from the
// settings each time, and the filter's rules from their enforced view, so
// the same settings always give the same running filter, whatever came
// before.

#include "internal/base/log.h"
#include "internal/base/memory.h"
#include "internal/config/enforced.h"
#include "internal/engineloop/loops.h"
#include "internal/engineloop/log_texts.h"
#include "internal/lists/lists.h"

namespace brisel::engineloop {
namespace {

void logTablesAtStart(const handler::Policy& p, const config::Config& enforced, Time now) {
  if (p.SafeSearch) {
    log::Info("safe search enabled", {{"hostnames", p.SafeSearch->Len()}, {"youtube", enforced.SafeSearch.YouTube}});
  }
  if (p.Schedule && p.Schedule->Len() >= 1) {
    log::Info("schedules active", {{"groups", p.Schedule->Groups()}});
    for (const std::string& line : p.Schedule->Describe(now)) log::Info("schedule", {{"detail", line}});
  }
}

// The policy's inputs besides the settings, as Running holds them.
PolicyInputs inputsOf(const Running& state) { return PolicyInputs{state.Upstream(), state.Spent()}; }

}  // namespace

Status Loops::startFilter(const Context& ctx, const config::Config& saved,
                          std::shared_ptr<decision::Recorder> recorder) {
  const Time t = Now();
  // Published before the handler exists, so a policy the start republishes
  // (the upstream, the spent sites) follows the same view.
  const config::Config enforced = publishView(saved);
  if (auto mode = decision::ParseBlockMode(enforced.Filtering.BlockMode); !mode) return Fail(mode.error());
  PolicyBuild b = BuildPolicy(saved, enforced, inputsOf(state_), handler::Policy{});
  if (b.SafeSearchErr) return Fail(*b.SafeSearchErr);
  if (b.ScheduleErr) return Fail(*b.ScheduleErr);
  auto filt = BuildRules(ctx, enforced, t, [this](const Context& c, const config::Config& e) { return bundles_.Load(c, e); },
                         DomainCachePath(opts_.Lists));
  if (!filt) return Fail(filt.error());
  logTablesAtStart(b.Policy, enforced, t);
  handler::HandlerConfig hc;
  hc.Engine = *filt;
  hc.Recorder = std::move(recorder);
  hc.Policy = std::make_shared<const handler::Policy>(std::move(b.Policy));
  hc.GroupOfList = lists::GroupOfListIDs();
  hc.Clock = opts_.clock;
  state_.SetFilter(*filt, handler::NewHandler(std::move(hc)));
  return Ok();
}

void Loops::publishPolicy(const config::Config& saved, const config::Config& enforced, bool tables) {
  std::shared_ptr<handler::Handler> h = state_.Handler();
  if (!h) return;
  PolicyBuild b = BuildPolicy(saved, enforced, inputsOf(state_), *h->Policy());
  const bool safeOn = b.Policy.SafeSearch != nullptr;
  std::vector<std::string> groups;
  if (b.Policy.Schedule) groups = b.Policy.Schedule->Groups();
  h->SetPolicy(std::make_shared<const handler::Policy>(std::move(b.Policy)));
  // A table that does not build keeps the one in force; settings that were
  // valid when saved rarely get here, but say so when they do.
  if (b.SafeSearchErr) {
    log::Error("safe search settings are invalid; keeping the previous table", {{"err", *b.SafeSearchErr}});
  } else if (tables) {
    log::Info("safe search updated",
              {{"enabled", safeOn}, {"youtube", enforced.SafeSearch.YouTube}});
    if (auto st = host_.FlushNames(); !st) {
      log::Warn("could not flush the Windows DNS cache; a safe search change may take a few minutes to reach "
                "every site",
                {{"err", st.error()}});
    }
  }
  if (b.ScheduleErr) {
    log::Error("schedule settings are invalid; keeping the previous table", {{"err", *b.ScheduleErr}});
  } else if (tables) {
    log::Info("schedules updated", {{"groups", groups}});
  }
}

void Loops::loadRules(const Context& ctx, const config::Config& enforced, Parts parts) {
  std::shared_ptr<filter::Engine> filt = state_.Filter();
  if (!filt) return;
  if (parts.UserRules) filt->LoadUser(enforced.Filtering.Block, enforced.Filtering.AllowNow(Now()));
  if (parts.Lists) reloadLists(ctx, *filt, enforced);
}

void Loops::reloadLists(const Context& ctx, filter::Engine& filt, const config::Config& enforced) {
  const filter::Stats before = filt.Stats();
  auto loaded = bundles_.Load(ctx, enforced);
  if (!loaded) {
    log::Error("reloading blocklists failed; keeping the previous rules", {{"err", loaded.error()}});
    return;
  }
  if (auto st = filt.Load(loaded->Bundles); !st) {
    log::Error("applying reloaded blocklists failed; keeping the previous rules", {{"err", st.error()}});
    return;
  }
  ReturnFreeMemory();  // the previous rules and the build's scratch
  const filter::Stats stats = filt.Stats();
  log::Info("blocklists reloaded",
            {{"lists", stats.Lists}, {"domains", stats.Domains}, {"failed", loaded->Failures.size()}});
  if (stats.Lists < before.Lists) {
    // Deliberate (a group switched off) or not, losing lists must be seen.
    log::Error("blocklists reloaded with fewer lists than before",
               {{"lists", stats.Lists}, {"was", before.Lists}, {"failed", loaded->Failures.size()}});
  }
  if (auto st = host_.FlushNames(); !st) log::Warn(kFlushRulesWarning, {{"err", st.error()}});
}

// A new input between events keeps the view the last event published: the
// next event, not this one, moves the policy to a later view.
void Loops::setUpstream(handler::Upstream u) {
  state_.SetUpstream(std::move(u));
  publishPolicy(state_.Settings(), state_.Enforced());
}

void Loops::setSpent(std::vector<std::string> sites) {
  state_.SetSpent(std::move(sites));
  publishPolicy(state_.Settings(), state_.Enforced());
}

}  // namespace brisel::engineloop
