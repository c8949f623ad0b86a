#include "cmd/brisel-svc/engine/limits.h"

#include <signal.h>

#include <filesystem>

#include <fmt/format.h>

#include "cmd/brisel-svc/engine/limits_watch.h"
#include "internal/base/json.h"
#include "internal/base/log.h"
#include "internal/engineloop/alongside.h"
#include "internal/config/enforced.h"
#include "internal/platform/sessions.h"
#include "internal/session/lines.h"
#include "internal/session/session.h"

namespace brisel::svc {

namespace {

// Today's ledger, or an empty one when the file cannot be read.
limits::Ledger readLedger(const std::string& dir) {
  auto l = limits::Read(dir);
  if (l) return *std::move(l);
  log::Warn("could not read today's time limits; counting from nothing", {{"err", l.error()}});
  // The fresh ledger written next would take the damaged one's place.
  if (Is(l.error(), limits::ErrLedgerDamaged)) {
    auto aside = limits::MoveAside(dir);
    if (!aside) log::Warn("could not keep the damaged time limits aside", {{"err", aside.error()}});
  }
  return {};
}

// A session watch started through the session package. The reader thread
// alone reads its output and releases it; Stop only ends the process, so
// a handle is never closed under a read in progress.
class SessionWatch final : public LimitWatch {
 public:
  explicit SessionWatch(session::Helper h) : h_(std::move(h)) {}
  void Close() override {
    std::lock_guard lock(mu_);
    if (std::exchange(closed_, true)) return;
    h_.Close();
  }
  int Lines() override { return h_.Out; }
  void Stop() override {
    std::lock_guard lock(mu_);
    if (!closed_) ::kill(static_cast<pid_t>(h_.PID), SIGKILL);
  }

 private:
  std::mutex mu_;
  bool closed_ = false;
  session::Helper h_;
};

}  // namespace

LimitHost serviceLimitHost(const std::string& folder) {
  LimitHost h;
  h.active = [] { return session::Active(); };
  h.start = [folder](uint32_t s, Duration idle) -> Result<std::shared_ptr<LimitWatch>> {
    auto self = platform::OwnExecutable();
    if (!self) return Fail(self.error());
    auto helper = session::Start(s, *self, {"-session-watch", idle.String(), folder});
    if (!helper) return Fail(helper.error());
    return std::shared_ptr<LimitWatch>(std::make_shared<SessionWatch>(std::move(*helper)));
  };
  h.end = [](const std::string& exe) { return session::End(exe); };
  return h;
}

std::vector<config::TimeLimit> limitRulesOf(const config::Config& enforced) {
  return enforced.Limits.Enabled ? enforced.Limits.Rules : std::vector<config::TimeLimit>{};
}

std::vector<std::string> outKeys(const limits::Ledger& l, const std::vector<config::TimeLimit>& rules, Time now) {
  std::vector<std::string> out;
  for (const limits::Status& s : l.Statuses(rules, now)) {
    if (s.Out) out.push_back(s.Key);
  }
  return out;
}

LimitsLoop::LimitsLoop(DailyLimitsWatch& w, LimitHost host, std::string dir, const Clock& clock, Duration every,
                       Duration restart)
    : w_(w), host_(std::move(host)), dir_(std::move(dir)), clock_(clock), every_(every), restart_(restart) {}

LimitsLoop::~LimitsLoop() {
  for (Reader& r : readers_) r.thread.join();
}

void LimitsLoop::Run(const Context& ctx) {
  counter_.ledger = readLedger(dir_);
  int cb = ctx.OnCancel([this] {
    std::lock_guard lock(mu_);
    cv_.notify_all();
  });
  // The ticks follow the real passage of time; the ledger follows clock_.
  using steady = std::chrono::steady_clock;
  auto next = steady::now();
  while (!ctx.Done()) {
    if (steady::now() >= next) {
      tick(ctx);
      next = steady::now() + std::chrono::nanoseconds(every_.Nanoseconds());
    }
    std::optional<Sample> s;
    {
      std::unique_lock lock(mu_);
      cv_.wait_until(lock, next, [&] { return ctx.Done() || !samples_.empty(); });
      if (!samples_.empty()) {
        s = std::move(samples_.front());
        samples_.pop_front();
        cv_.notify_all();
      }
    }
    if (s) take(*s);
  }
  ctx.RemoveCallback(cb);
  if (!counter_.limited.empty()) (void)limits::Write(dir_, counter_.ledger);
  stopAll();
}

void LimitsLoop::tick(const Context& ctx) {
  // The view the engine's reconcile step published, never one of its own.
  const config::Config c = w_.Enforced();
  const Time now = clock_.Now();
  const std::vector<config::TimeLimit> rules = limitRulesOf(c);
  counter_.limited.clear();
  for (const config::TimeLimit& r : rules) counter_.limited.insert(r.Key());
  if (rules.empty()) {
    stopAll();
    w_.Found(ctx, {});
    return;
  }
  keepHelpers(ctx, c);
  counter_.ledger.Roll(now);
  std::vector<std::string> out = outKeys(counter_.ledger, rules, now);
  // A pause lifts every limit's block; the time still counts.
  if (c.Filtering.Paused(now)) out.clear();
  counter_.ledger.Blocked.clear();
  for (const std::string& k : out) {
    if (k.starts_with(limits::kSitePrefix)) counter_.ledger.Blocked.push_back(k.substr(limits::kSitePrefix.size()));
  }
  w_.Found(ctx, std::set<std::string>(out.begin(), out.end()));
  endOut(out);
  if (Status st = limits::Write(dir_, counter_.ledger); !st) {
    log::Warn("could not save today's time limits", {{"err", st.error()}});
  }
}

// Ends the used-up programs again at every tick, in every session, and
// reports each limit once a day.
void LimitsLoop::endOut(const std::vector<std::string>& out) {
  for (const std::string& k : out) {
    const bool first = !counter_.ledger.Ended.contains(k);
    if (k.starts_with(limits::kSitePrefix)) {
      if (first) {
        log::Info("daily time limit reached; blocked the website until midnight",
                  {{"site", k.substr(limits::kSitePrefix.size())}});
      }
    } else if (auto [n, st] = host_.end(k); !st) {
      if (Is(st.error(), session::ErrNeverEnded)) {
        if (refused_.insert(k).second) {
          log::Warn("a daily time limit names a program that may never be closed; the rule was skipped",
                    {{"exe", k}});
        }
      } else {
        log::Warn("could not close an application whose time is up", {{"exe", k}, {"err", st.error()}});
      }
    } else if (n > 0 && first) {
      log::Info("daily time limit reached; closed the application until midnight", {{"exe", k}});
    }
    counter_.ledger.Ended[k] = true;
  }
}

}  // namespace brisel::svc

namespace brisel::svc {

Status DailyLimitsFeature::Apply(const Context&, const engineloop::FeatureStep& s) {
  if (s.starting()) prime(s.enforced);
  return Ok();
}

// Before the program blocks of the same walk: they need the used-up limits
// already.
void DailyLimitsFeature::prime(const config::Config& enforced) {
  const std::string dir = h_.Folder ? h_.Folder() : "";
  if (dir.empty() || !h_.Timer) return;
  limits::Ledger l = readLedger(dir);
  const Time now = h_.Timer->Now();
  l.Roll(now);
  std::vector<std::string> out = outKeys(l, limitRulesOf(enforced), now);
  SetOut(std::set<std::string>(out.begin(), out.end()));
  if (h_.PublishSpent) h_.PublishSpent(SpentSites());
}

}  // namespace brisel::svc
