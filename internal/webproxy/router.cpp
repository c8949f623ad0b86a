// The route watcher: start, passes, the watch loop and the stop.
#include "internal/webproxy/router.h"

#include "internal/base/log.h"
#include "internal/base/text.h"
#include "internal/webproxy/loopback.h"
#include "internal/webproxy/route_internal.h"

namespace brisel::webproxy {
namespace {

class IntervalTicker : public RouteTicker {
 public:
  explicit IntervalTicker(Duration d) : d_(d) {}
  bool Wait(const Context& ctx) override { return ctx.Wait(d_); }

 private:
  Duration d_;
};

std::vector<std::string> NamesOf(const std::vector<AccountRoute>& accounts) {
  std::vector<std::string> out;
  for (const AccountRoute& a : accounts) out.push_back(a.Name);
  return out;
}

}  // namespace

std::unique_ptr<RouteTicker> EveryInterval(Duration interval) { return std::make_unique<IntervalTicker>(interval); }

Router::Router(RouterOptions options, std::unique_ptr<RouteTicker> ticker)
    : o_(std::move(options)), ticker_(ticker ? std::move(ticker) : EveryInterval()) {}

Router::~Router() { endWatch(); }

Status Router::Start(const Context& ctx) {
  {
    std::lock_guard lock(mu_);
    if (o_.QUIC) {
      if (auto st = BlockQUIC(ctx); !st) return st;
      quic_ = true;
    }
    if (!o_.RoutePath.empty()) {
      auto earlier = LoadRoute(o_.RoutePath);
      if (earlier) {
        snap_ = std::move(*earlier);
      } else if (Is(earlier.error(), ErrRouteUndecodable)) {
        // Kept for a person to look at rather than written over.
        auto aside = MoveRouteAside(o_.RoutePath);
        log::Warn("an earlier run's record of the proxy settings could not be read; starting a new one",
                  {{"err", earlier.error()}, {"kept_as", aside ? *aside : aside.error().Message()}});
      } else if (!Is(earlier.error(), ErrNoRouteSnapshot)) {
        log::Warn("an earlier run's record of the proxy settings could not be read; starting a new one",
                  {{"err", earlier.error()}});
      }
    }
  }
  if (auto st = More(); !st) {
    Stop();
    return st;
  }
  return Ok();
}

Status Router::More() {
  std::lock_guard lock(mu_);
  if (stopped_) return Ok();
  RoutePass pass = RouteMore(o_.Addr, snap_, [this](const RouteSnapshot& grown) {
    return o_.RoutePath.empty() ? Ok() : SaveRoute(o_.RoutePath, grown);
  });
  std::vector<std::string> missing;
  if (!pass.Snapshot.Accounts.empty()) {
    auto found = missingFromLoopback();
    if (found) {
      missing = std::move(*found);
    } else {
      log::Warn("could not read which Store apps can reach the web filter; they may have no internet",
                {{"err", found.error()}});
    }
    pass.Snapshot.Exempted = unionSIDs(pass.Snapshot.Exempted, missing);
  }
  Status saved = Ok();
  if (pass.Snapshot.Accounts.size() > snap_.Accounts.size() || !missing.empty() || pass.Err) {
    snap_ = pass.Snapshot;
    if (!o_.RoutePath.empty() && !snap_.Accounts.empty()) saved = SaveRoute(o_.RoutePath, snap_);
  }
  if (!pass.Names.empty()) {
    log::Warn("these accounts' proxy settings now point at the web filter",
              {{"accounts", JoinStrings(pass.Names, ", ")},
               {"addr", o_.Addr},
               {"note", "if this process stops without unwinding, the next start puts them back"}});
  }
  if (!missing.empty()) {
    if (auto st = exemptFromLoopback(missing); !st) {
      log::Warn("Store apps could not be allowed to reach the web filter; they may have no internet",
                {{"err", st.error()}});
    } else {
      log::Info("Store apps allowed to reach the web filter on loopback", {{"apps", missing.size()}});
    }
  }
  if (pass.Err) return Fail(*pass.Err);
  return saved;
}

void Router::Watch(const Context& ctx) {
  while (ticker_->Wait(ctx)) {
    if (auto st = More(); !st) {
      log::Warn("an account that signed in could not be routed through the web filter", {{"err", st.error()}});
    }
  }
}

void Router::StartWatching(const Context& ctx) {
  endWatch();
  watchCtx_ = std::make_unique<Context>(Context::WithCancel(ctx));
  watcher_ = std::thread([this, c = *watchCtx_] { Watch(c); });
}

void Router::endWatch() {
  if (watchCtx_) watchCtx_->Cancel();
  if (watcher_.joinable()) watcher_.join();
}

void Router::Stop() {
  endWatch();  // outside the lock: a pass under way finishes first
  std::lock_guard lock(mu_);
  stopLocked();
}

void Router::stopLocked() {
  if (stopped_) return;
  stopped_ = true;
  if (!snap_.Accounts.empty()) {
    Unrouted u = unroute(snap_);
    if (!u.Result) {
      log::Error("THE PROXY SETTINGS COULD NOT BE PUT BACK; this machine may have no internet access until they are cleared",
                 {{"err", u.Result.error()}, {"snapshot", o_.RoutePath}});
    } else {
      if (!u.Pending.Accounts.empty()) {
        log::Info("the proxy settings have been put back for everyone signed in; these accounts are signed out and are "
                  "put back when they next sign in",
                  {{"accounts", JoinStrings(NamesOf(u.Pending.Accounts), ", ")}});
      } else {
        log::Info("the machine's proxy settings have been put back");
      }
      if (!o_.RoutePath.empty()) {
        if (auto st = keepPending(o_.RoutePath, u.Pending); !st) {
          log::Error("the record of signed-out accounts' proxy settings could not be saved", {{"err", st.error()}});
        }
      }
    }
  }
  if (quic_) {
    if (auto removed = UnblockQUIC(Context::Background()); !removed) {
      log::Error("the QUIC firewall rules could not be removed", {{"err", removed.error()}});
    }
  }
}

bool Router::QUICBlocked() const {
  std::lock_guard lock(mu_);
  return quic_ && !stopped_;
}

RouteSnapshot Router::Snapshot() const {
  std::lock_guard lock(mu_);
  return snap_;
}

}  // namespace brisel::webproxy
