// The daily-limit loop's helpers: one session watch per signed-in session,
// a reader thread per helper, and the samples they hand over.
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "cmd/brisel-svc/engine/limits.h"
#include "cmd/brisel-svc/engine/limits_watch.h"
#include "internal/base/json.h"
#include "internal/base/log.h"
#include "internal/engineloop/alongside.h"
#include "internal/session/lines.h"

namespace brisel::svc {

void LimitsLoop::joinFinished() {
  std::erase_if(readers_, [](Reader& r) {
    if (!r.done->load()) return false;
    r.thread.join();
    return true;
  });
}

void LimitsLoop::keepHelpers(const Context& ctx, const config::Config& c) {
  joinFinished();
  auto active = host_.active();
  if (!active) {
    log::Warn("could not list the signed-in sessions; time limits are not measuring", {{"err", active.error()}});
    return;
  }
  const std::set<uint32_t> listed(active->begin(), active->end());
  for (auto it = helpers_.begin(); it != helpers_.end();) {
    const uint32_t s = it->first;
    ++it;
    if (!listed.contains(s)) {
      helpers_[s]->Stop();
      forget(s);
    }
  }
  const auto now = std::chrono::steady_clock::now();
  const auto spacing = std::chrono::nanoseconds(restart_.Nanoseconds());
  for (uint32_t s : *active) {
    if (helpers_.contains(s)) continue;
    if (auto at = started_.find(s); at != started_.end() && now - at->second < spacing) continue;
    started_[s] = now;
    auto w = host_.start(s, c.Usage.IdleAfter);
    if (!w) {
      log::Warn("could not start measuring time in a session", {{"session", s}, {"err", w.error()}});
      continue;
    }
    helpers_[s] = *w;
    auto done = std::make_shared<std::atomic<bool>>(false);
    readers_.push_back({std::thread([this, ctx, s, w = *w, done] {
                          read(ctx, s, w);
                          done->store(true);
                        }),
                        done});
  }
}

void LimitsLoop::read(const Context& ctx, uint32_t session, std::shared_ptr<LimitWatch> w) {
  session::LineReader lines(w->Lines());
  while (auto line = lines.Next()) {
    auto j = ParseJSON(*line);
    if (!j || !j->is_object()) continue;
    if (std::string problem = j->value("problem", std::string()); !problem.empty()) {
      log::Warn("websites with a daily limit cannot be measured in a session",
                {{"session", session}, {"problem", problem}});
    }
    Sample s{session, w.get(), {}, j->value("site", std::string()), false};
    s.s.At = clock_.Now();
    s.s.Exe = j->value("exe", std::string());
    s.s.Active = j->value("active", false);
    if (!queue(ctx, std::move(s))) return;
  }
  // Only this thread reads the output, so it alone may release it.
  w->Close();
  (void)queue(ctx, Sample{session, w.get(), {}, "", true});
}

bool LimitsLoop::queue(const Context& ctx, Sample s) {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return ctx.Done() || samples_.size() < kSampleQueue; });
  if (ctx.Done()) return false;
  samples_.push_back(std::move(s));
  cv_.notify_all();
  return true;
}

void LimitsLoop::take(const Sample& s) {
  if (s.gone) {
    // A sample from a helper already replaced is ignored.
    if (auto it = helpers_.find(s.session); it != helpers_.end() && it->second.get() == s.from) forget(s.session);
    return;
  }
  counter_.Add(s.session, s.s);
  counter_.Add(s.session | limits::kSiteStream, siteSample(s));
}

std::string siteKeyFor(const std::vector<config::TimeLimit>& rules, std::string_view host) {
  const config::TimeLimit* best = nullptr;
  for (const config::TimeLimit& r : rules) {
    if (r.Site.empty() || !engineloop::SiteCovers(r.Site, host)) continue;
    if (!best || r.Site.size() > best->Site.size()) best = &r;
  }
  return best ? best->Key() : "";
}

// The site stream's sample: the key of the rule that covers the reported
// host, active; inactive without a site or a rule.
usage::Sample LimitsLoop::siteSample(const Sample& s) const {
  usage::Sample out;
  out.At = s.s.At;
  if (s.site.empty()) return out;
  out.Exe = siteKeyFor(limitRulesOf(w_.Enforced()), s.site);
  out.Active = !out.Exe.empty();
  return out;
}

void LimitsLoop::forget(uint32_t session) {
  helpers_.erase(session);
  counter_.Forget(session);
  counter_.Forget(session | limits::kSiteStream);
}

void LimitsLoop::stopAll() {
  while (!helpers_.empty()) {
    const uint32_t s = helpers_.begin()->first;
    helpers_.begin()->second->Stop();
    forget(s);
  }
}

}  // namespace brisel::svc
