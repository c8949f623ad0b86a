#include "cmd/brisel-svc/engine.h"

#include <netdb.h>

#include "cmd/brisel-svc/build.h"
#include "cmd/brisel-svc/diag.h"
#include "cmd/brisel-svc/settings.h"
#include "internal/base/file.h"
#include "internal/base/log.h"
#include "internal/base/text.h"
#include "internal/config/pending.h"
#include "internal/config/hardmoment.h"
#include "internal/config/schedules.h"
#include "internal/engineloop/protect.h"
#include "internal/config/store.h"
#include "internal/filter/engine.h"
#include "internal/filter/handler.h"
#include "internal/preflight/preflight.h"
#include "internal/resolver/resolver.h"
#include "internal/safesearch/safesearch.h"
#include "internal/schedule/schedule.h"
#include "internal/store/store.h"

#ifndef BRISEL_VERSION
#define BRISEL_VERSION "0.1.0-dev"
#endif

namespace brisel::svc {
namespace {

// A well-known advertising domain that the default lists block.
constexpr char kAdDomain[] = "doubleclick.net";

// The features that enforce beyond DNS, each behind one step of the start.
constexpr const char* kLaterFeatures[] = {
    "folder and file blocks", "time limits",     "application blocks",  "browser extension policy",
    "the page filter",        "the browser lock", "the HTTPS web filter", "the hosts-file baseline",
    "the DNS egress lockdown", "the browser DoH policy"};

Status parseIP(const std::string& text) {
  addrinfo hints{};
  hints.ai_flags = AI_NUMERICHOST;
  addrinfo* res = nullptr;
  if (getaddrinfo(text.c_str(), nullptr, &hints, &res) != 0) {
    return Fail(Errorf("listener.address {}: ParseAddr({}): unable to parse IP", Quote(text), Quote(text)));
  }
  freeaddrinfo(res);
  return Ok();
}

// Whether a self-test failure is the upstream's answer (a response code
// other than NOERROR from the engine's own listener), not a failure to
// reach the listener.
bool upstreamOnly(const brisel::Error& err) {
  for (const brisel::Error* e = &err; e != nullptr; e = e->Cause()) {
    if (HasPrefix(e->Message(), "query for ")) return true;
  }
  return false;
}

void notInBuild(const char* feature) {
  log::Debug("this feature is not part of this build", {{"feature", feature}});
}

}  // namespace

void DoneQueue::Offer(std::optional<brisel::Error> err) {
  std::lock_guard lock(mu_);
  if (value_) return;
  value_ = std::move(err);
  cv_.notify_all();
}

std::optional<std::optional<brisel::Error>> DoneQueue::Wait(const Context& ctx) {
  int id = ctx.OnCancel([this] {
    std::lock_guard lock(mu_);
    cv_.notify_all();
  });
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return value_.has_value() || ctx.Done(); });
  std::optional<std::optional<brisel::Error>> out;
  if (value_) out = std::exchange(value_, std::nullopt);
  lock.unlock();
  ctx.RemoveCallback(id);
  return out;
}

engine::engine(runOpts o) : o_(std::move(o)) {}

engine::~engine() {
  if (tasksCtx_) tasksCtx_->Cancel();
  tasks_.clear();  // joins
}

config::Config engine::Config() const {
  std::lock_guard lock(mu_);
  return cfg_;
}

Duration engine::portWait() const { return runningAsService() ? Second * 60 : Duration(0); }

std::string testCmd(const std::string& address, uint16_t port) {
  return fmt::format("brisel-svc -query {} -listen {} -port {}", kAdDomain, address, port);
}

std::function<void(const std::string&)> engine::fallbackNoter(const std::string& folder) {
  auto up = upstreamFromConfig(Config());
  std::string upstream = up ? up->provider.Name : "";
  std::string alternate;
  if (up) {
    if (auto alt = up->provider.AlternateProvider()) alternate = alt->Name;
  }
  return [this, folder, upstream, alternate](const std::string& tier) {
    fallback_.note(tier, alternate, upstream, folder, Time::Now());
  };
}

// The handler's per-query policy from the enforced settings.
void engine::setPolicy(const config::Config& e) {
  std::shared_ptr<filter::Handler> h;
  {
    std::lock_guard lock(mu_);
    h = handler_;
  }
  if (!h) return;
  h->SetPauseUntil(e.Filtering.PauseUntil);
  h->SetLookalikes(e.Phishing.Lookalikes());
  h->SetAllowRebinding(e.Phishing.AllowRebinding);
}

Status engine::startFilter(const Context& ctx, const config::Config& c) {
  std::shared_ptr<filter::Recorder> recorder;
  if (c.Statistics.Enabled) {
    auto st = openStore(false, o_, c);
    if (!st) return Fail(st.error());
    std::shared_ptr<store::Store> s = std::move(*st);
    {
      std::lock_guard lock(mu_);
      store_ = s;
    }
    recorder = s;
    log::Info("statistics enabled", {{"retention", c.Statistics.Retention}, {"query_log", c.Statistics.QueryLog}});
  }
  // The collector of sites blocked alongside a timed allow sees every
  // decision, after the statistics store.
  if (recorder) {
    recorder = std::make_shared<engineloop::teeRecorder>(
        std::vector<std::shared_ptr<filter::Recorder>>{recorder, loops_.also()});
  } else {
    recorder = loops_.also();
  }
  if (!c.Filtering.Enabled) {
    log::Warn("filtering disabled; acting as a plain forwarder");
    return Ok();
  }
  Time now = Time::Now();
  config::Config e = enforcedSettings(c, now);
  auto f = buildFilter(ctx, recorder, e, o_);
  if (!f) return Fail(f.error());
  {
    std::lock_guard lock(mu_);
    filt_ = f->engine;
    handler_ = f->handler;
  }
  setPolicy(e);
  loops_.applyScam(c);
  if (e.Filtering.Paused(now)) {
    log::Warn("filtering is paused", {{"until", e.Filtering.PauseUntil.RFC3339()},
                                      {"remaining", e.Filtering.PauseRemaining(now)}});
  }
  return Ok();
}

Status engine::startResolver(const Context& ctx, const config::Config& c) {
  auto up = upstreamFromConfig(c);
  if (!up) return Fail(up.error());
  std::string folder;
  {
    std::lock_guard lock(mu_);
    folder = cfgPath_.empty() ? "" : DirName(cfgPath_);
  }
  resolver::Config rc;
  rc.Provider = up->provider;
  rc.Transport = up->transport;
  rc.Listen = c.Listener.Address;
  rc.Port = c.Listener.Port;
  rc.Timeout = c.Upstream.Timeout;
  rc.CacheSizeBytes = c.Listener.CacheSizeBytes;
  rc.Upstream = c.Upstream.Custom;
  rc.Bootstrap = up->bootstrap;
  std::shared_ptr<filter::Handler> handler;
  {
    std::lock_guard lock(mu_);
    handler = handler_;
  }
  if (handler) rc.Handler = handler->ProxyHandler();
  rc.NoFallback = c.Upstream.NoFallback;
  rc.NoAlternate = c.Egress.Enabled;
  rc.OnFallback = fallbackNoter(folder);
  auto res = resolver::New(std::move(rc));
  if (!res) return Fail(res.error());
  std::shared_ptr<resolver::Resolver> r = std::move(*res);
  {
    std::lock_guard lock(mu_);
    res_ = r;
  }
  if (handler) {
    // The handler's upstream record: who answers, whether it filters by
    // itself, and its unfiltered sibling for the names the owner allowed.
    filter::Upstream u;
    u.Name = up->provider.Name;
    u.Filters = up->provider.Filtered();
    if (auto sib = r->Unfiltered()) u.Allowed = sib->Upstream;
    handler->SetUpstream(std::move(u));
  }
  if (Status st = r->Start(ctx); !st) return st;
  if (!o_.noSelfTest) {
    if (Status st = selfTest(ctx, *r); !st) {
      if (runningAsService()) {
        log::Warn("Brisel's resolver cannot reach its upstream yet; everything else starts now, and DNS is taken "
                  "over once it answers", {{"err", st.error()}});
      } else if (upstreamOnly(st.error())) {
        // The engine's own listener answered; only the upstream did not
        // give a good answer (no network yet). Blocked names are still
        // answered here, so the filter starts rather than leave the person
        // at the console with nothing.
        log::Warn("the upstream resolver did not answer the self-test properly; blocked names are answered, "
                  "other lookups may fail until the upstream can be reached", {{"err", st.error()}});
      } else {
        return st;
      }
    }
  }
  return Ok();
}

void engine::applyBlocks(const Context&, const config::Config& c) {
  if (c.SystemDNS.Apply) {
    notInBuild("taking over the machine's DNS");
  } else {
    log::Info("system DNS not modified; set system_dns.apply or pass -apply-dns to become this machine's resolver");
  }
  for (const char* f : kLaterFeatures) notInBuild(f);
}

void engine::startTasks(const Context& ctx, const Fingerprint& fp) {
  std::string path;
  config::Config current;
  {
    std::lock_guard lock(mu_);
    path = cfgPath_;
    current = cfg_;
  }
  auto w = std::make_shared<Watcher>(path, current, fp);
  {
    std::lock_guard lock(mu_);
    watcher_ = w;
  }
  tasksCtx_ = Context::WithCancel(ctx);
  tasks_.emplace_back([this, w, ctx = *tasksCtx_] { w->Run(ctx, [this](config::Change ch) { applyChange(std::move(ch)); }); });
  const bool hard = config::HardMomentOn(current.Protection, Time::Now());
  tasks_.emplace_back([this, ctx = *tasksCtx_] { loops_.watchPending(ctx); });
  tasks_.emplace_back([this, ctx = *tasksCtx_, hard] { loops_.watchHardMoment(ctx, hard); });
  tasks_.emplace_back([this, ctx = *tasksCtx_] { loops_.watchLists(ctx); });
  for (const char* task : {"the focus watch", "the plan watch", "the pause watch"}) {
    notInBuild(task);
  }
}

void engine::rememberSettings(const config::Config& c) {
  if (!runningAsService()) return;
  std::string path;
  {
    std::lock_guard lock(mu_);
    path = cfgPath_;
  }
  if (Status st = config::Save(LastGoodPath(path), c); !st) {
    log::Warn("could not keep a copy of the settings in force; a start that finds the settings file unreadable "
              "will not be able to fall back to it", {{"err", st.error()}});
  }
}

Status engine::Start(const Context& ctx) {
  std::string path;
  Fingerprint fp;
  if (auto p = settingsPath(o_)) fp = FingerprintOf(*p);
  auto loaded = loadSettings(o_.explicit_, o_, &path);
  if (!loaded && !path.empty() && runningAsService()) {
    auto copy = loadLastGood(path, o_.explicit_, o_);
    if (!copy) {
      log::Error("the settings file could not be read, and there is no usable copy of the last settings to run "
                 "with instead", {{"path", path}, {"copy_err", copy.error()}});
    } else {
      log::Error("the settings file could not be read, so Brisel is running with the last settings that worked; "
                 "it switches to the file as soon as the file reads correctly",
                 {{"path", path}, {"err", loaded.error()}});
      loaded = Loaded{path, *copy};
    }
  }
  if (!loaded) return Fail(loaded.error());
  if (!path.empty()) engineloop::protectDataDir(path, Elevated());
  config::Config c = loaded->cfg;
  if (runningAsService() && !path.empty()) {
    {
      std::lock_guard lock(mu_);
      cfgPath_ = path;
    }
    c = loops_.deferStartupWeakening(path, c);
  }
  if (runningAsService() && !FileExists(path)) {
    if (Status st = config::Save(path, c); !st) {
      log::Warn("could not write the initial settings file; the interface will have nothing to edit",
                {{"path", path}, {"err", st.error()}});
    } else {
      log::Info("wrote the initial settings file", {{"path", path}});
    }
  }
  {
    std::lock_guard lock(mu_);
    cfg_ = c;
    cfgPath_ = path;
  }
  auto up = upstreamFromConfig(c);
  if (!up) return Fail(up.error());
  if (Status st = parseIP(c.Listener.Address); !st) return st;
  log::Info("brisel engine starting", {{"version", BRISEL_VERSION}, {"service", runningAsService()}, {"settings", path}});
  if (up->provider.Retired) {
    log::Warn("the configured upstream resolver is retired",
              {{"provider", up->provider.Name}, {"note", up->provider.Note}, {"successor", up->provider.Successor}});
  }
  if (c.SystemDNS.Apply) notInBuild("restoring DNS a previous run left pointed at this program");
  Duration wait = portWait();
  bool warned = false;
  Status port = preflight::WaitForPort(ctx, c.Listener.Address, c.Listener.Port, wait,
                                       [&](const brisel::Error& err, Duration retry) {
                                         if (warned) return;
                                         warned = true;
                                         log::Warn("the listen port is busy; waiting for it",
                                                   {{"retry_in", retry}, {"giving_up_after", wait}, {"err", err}});
                                       });
  if (!port) return port;
  if (Status st = startFilter(ctx, c); !st) return st;
  if (Status st = startResolver(ctx, c); !st) return st;
  applyBlocks(ctx, c);
  startTasks(ctx, fp);
  if (!path.empty()) engineloop::protectSettings(path, Elevated());
  loops_.applyLogPrivacy(c);
  if (c.Protection.UnblockDelay > Duration(0)) {
    log::Info("settings changes that weaken protection are delayed", {{"delay", c.Protection.UnblockDelay}});
  }
  rememberSettings(c);
  log::Info("ready", {{"verify", testCmd(c.Listener.Address, c.Listener.Port)}});
  return Ok();
}

Status engine::Stop(const Context& ctx) {
  std::shared_ptr<resolver::Resolver> res;
  std::shared_ptr<filter::Engine> filt;
  std::shared_ptr<store::Store> st;
  {
    std::lock_guard lock(mu_);
    res = res_;
    filt = filt_;
    st = store_;
  }
  std::vector<brisel::Error> errs;
  if (res) {
    if (Status s = res->Stop(ctx); !s) {
      log::Error("stopping resolver", {{"err", s.error()}});
      errs.push_back(s.error());
    }
  }
  if (filt) filt->Close();
  if (st) {
    if (Status s = st->Close(); !s) {
      log::Error("closing store", {{"err", s.error()}});
      errs.push_back(s.error());
    }
  }
  log::Info("engine stopped");
  return JoinStatus(std::move(errs));
}

Status runForeground(const Context& ctx, const runOpts& o) {
  engine e(o);
  if (Status st = e.Start(ctx); !st) {
    Context cleanup = Context::WithTimeout(Context::Background(), Second * 30);
    if (Status s = e.Stop(cleanup); !s) log::Error("cleaning up after a failed start", {{"err", s.error()}});
    return st;
  }
  auto done = e.dnsDone().Wait(ctx);
  if (!done) {
    log::Info("shutdown signal received");
  } else if (*done) {
    log::Error("DNS management stopped", {{"err", **done}});
  }
  Context stop = Context::WithTimeout(Context::Background(), Second * 60);
  return e.Stop(stop);
}

}  // namespace brisel::svc
