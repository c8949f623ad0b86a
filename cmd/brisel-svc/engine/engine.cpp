// The engine record, its start in the fixed order and its stop.
#include "cmd/brisel-svc/engine/engine.h"

#include <netdb.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "cmd/brisel-svc/logger.h"
#include "cmd/brisel-svc/parts/assembly.h"
#include "cmd/brisel-svc/parts/system_dns.h"
#include "cmd/brisel-svc/parts/webfilter.h"
#include "cmd/brisel-svc/layout.h"
#include "cmd/brisel-svc/settings.h"
#include "internal/base/file.h"
#include "internal/base/log.h"
#include "internal/base/memory.h"
#include "internal/base/text.h"
#include "internal/configfile/store.h"
#include "internal/engineloop/protect.h"
#include "internal/engineloop/run_clock.h"
#include "internal/filter/engine.h"
#include "internal/netcfg/adapters.h"
#include "internal/platform/folders.h"
#include "internal/platform/winerror.h"
#include "internal/preflight/preflight.h"
#include "internal/resolver/resolver.h"
#include "internal/store/store.h"
#include "internal/webproxy/proxy.h"

namespace brisel::svc {
namespace {

// The steps of Stop in their order, as the service's overrun note names them.
const char* const kStopSteps[] = {"DNS restored", "resolver stopped", "filter closed", "statistics flushed and closed"};

// A well-known advertising domain that the default lists block.
constexpr char kAdDomain[] = "doubleclick.net";

// The folder of the settings file, where limits.json lives; empty when the
// settings have no file.
std::string limitsFolder(const RunOpts& o) {
  auto p = settingsPath(o);
  if (!p || p->empty()) return "";
  return std::filesystem::path(*p).parent_path().string();
}

// How long the start waits for a busy listen port: 60 s as a service, not
// at all otherwise.
Duration portWait() { return runningAsService() ? Second * 60 : Duration(0); }

// Brisel's own folders, as this run finds them, lie where the simulated
// machine may write: a link on the way that leads outside it would send the
// settings, their locks, the records, the database and the lists there.
// Folders the person named outside the machine are theirs to name.
Status refuseFoldersOutsideMachine(const RunOpts& o) {
  // The refusal names the folder and where it leads, whatever looked for it.
  const auto refuse = [](const brisel::Error& err) {
    const brisel::Error* said = &err;
    while (said->Cause()) said = said->Cause();
    return Fail(Errorf("{}, and the engine does not start on it", said->Message()));
  };
  // The folders that hold them: what lies inside the data folder (a link
  // planted under a file's name, the lists folder) is the start's to take
  // back, links deleted.
  std::vector<std::string> dirs;
  for (const Result<std::string>& found : {settingsPath(o), storePath(o), defaultSnapshotPath(o), cacheDir(o)}) {
    if (!found) {
      // A folder that cannot be found fails the start where it is needed;
      // one refused for leading outside the machine fails it now.
      if (platform::WinErrorCode(found.error()) == platform::kErrorWriteProtect) return refuse(found.error());
      continue;
    }
    if (!found->empty()) dirs.push_back(DirName(*found));
  }
  if (auto web = webFilterDir(o)) dirs.push_back(*web);
  for (const std::string& d : dirs) {
    if (Status st = platform::CheckInsideMachine(d); !st) return refuse(st.error());
  }
  return Ok();
}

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

}  // namespace

Engine::Engine(RunOpts o)
    : o_(std::move(o)),
      loops_(*this, state_, loopOptions()),
      web_(o_, webHooks(), [this] { return state_.Enforced(); }, [this] { return loops_.Now(); }),
      lock_(o_, [this] { return Config(); }, [this] { return loops_.watches().pause.On(); }),
      ext_(o_, [this] { return Config(); }, [this] { return Elevated(); }),
      policy_(o_, [this] { return state_.Enforced(); }, [this] { return Elevated(); }),
      hosts_(HostsHooks{.Settings = [this] { return Config(); },
                        .SettingsPath = [this] { return state_.Path(); },
                        .Elevated = [this] { return Elevated(); },
                        .FlushNames = [this] { return FlushNames(); }}),
      // What daily limits read of the engine at start, and where their
      // findings go: the used-up sites along the one road from settings to
      // the filter's policy.
      limits_(DailyLimitsHooks{.Folder = [this] { return limitsFolder(o_); },
                               .Timer = &loops_.clock(),
                               .PublishSpent = [this](std::vector<std::string> s) { loops_.setSpent(std::move(s)); }}),
      // What the daily-limit watch reads of the engine, and where it posts.
      limitsWatch_(limits_, LimitsWatchHooks{.Folder = [this] { return limitsFolder(o_); },
                                             .Enforced = [this] { return state_.Enforced(); },
                                             .Timer = &loops_.clock(),
                                             .Measures = [] { return runningAsService(); },
                                             .PostSpent =
                                                 [this](const Context& ctx, std::vector<std::string> s) {
                                                   state_.SetSpent(std::move(s));
                                                   loops_.post(ctx, engineloop::kLimits);
                                                 }}),
      dns_(o_, dnsHooks()),
      apps_(o_, limits_, [this] { return state_.Enforced(); }, [this] { return loops_.Now(); }),
      paths_(o_, [this] { return state_.Enforced(); }, [this] { return loops_.Now(); }),
      sites_(o_, [this] { return loops_.Now(); }) {}

// What system DNS reads of the engine, and its tasks.
SystemDNSHooks Engine::dnsHooks() {
  return SystemDNSHooks{.Settings = [this] { return Config(); },
                        .Elevated = [this] { return Elevated(); },
                        .Resolver = [this] { return resolver(); },
                        .Filtering = [this] { return state_.Handler() != nullptr; },
                        .SetUpstream = [this](handler::Upstream u) { loops_.setUpstream(std::move(u)); },
                        .StartTask = [this](const Context& ctx, std::function<void(const Context&)> fn) {
                          startTask(ctx, std::move(fn));
                        }};
}

std::shared_ptr<resolver::Resolver> Engine::resolver() const {
  std::lock_guard lock(mu_);
  return res_;
}

// The engine's live state as the web filter's proxy reads it.
WebHooks Engine::webHooks() {
  WebHooks hooks;
  hooks.Paused = [this] { return loops_.watches().pause.On(); };
  hooks.Logins = [this] { return fakeSites_.logins(); };
  hooks.ScamPages = [this] { return fakeSites_.scamPages(); };
  hooks.NewSites = [this] { return sites_.Current(); };
  return hooks;
}

Engine::~Engine() {
  if (tasksCtx_) tasksCtx_->Cancel();
  tasks_.clear();  // joins
}

std::string testCmd(const std::string& address, uint16_t port) {
  return fmt::format("brisel-svc -query {} -listen {} -port {}", kAdDomain, address, port);
}

// What the loops need of the engine program besides the feature hooks.
engineloop::Options Engine::loopOptions() {
  engineloop::Options opts;
  opts.LoadBundles = [this](const Context& ctx, const config::Config& c) -> Result<filter::Loaded> {
    auto lists = listsOptions(o_);
    if (!lists) return Fail(lists.error());
    return engineloop::LoadBundles(ctx, c, *lists);
  };
  // The hook above finds the folder again at each load; the loops also keep
  // the built domain set there (none when it cannot be had now).
  if (auto lists = listsOptions(o_)) opts.Lists = *lists;
  opts.StorePath = [this] { return storePath(o_); };
  opts.Remember = [this](const config::Config& c) { rememberSettings(c); };
  opts.LastGood = [this]() -> std::optional<config::Config> {
    auto c = loadLastGood(state_.Path(), o_.explicit_, o_);
    if (!c) return std::nullopt;
    return *c;
  };
  return opts;
}

void Engine::rememberSettings(const config::Config& c) {
  const std::string path = state_.Path();
  if (!runningAsService() || path.empty()) return;
  if (Status st = engineloop::saveSettings(LastGoodPath(path), c); !st) {
    log::Warn("could not keep a copy of the settings in force; a start that finds the settings file unreadable "
              "will not be able to fall back to it", {{"err", st.error()}});
  }
}

// The settings to start with: the file (or, as a service, the last good
// copy when the file cannot be read), a weakening edit made while the
// engine was stopped held back.
Result<config::Config> Engine::loadAtStart(std::string* path) {
  auto loaded = loadSettings(o_.explicit_, o_, path);
  if (!loaded && !path->empty() && runningAsService()) {
    auto copy = loadLastGood(*path, o_.explicit_, o_);
    if (!copy) {
      log::Error("the settings file could not be read, and there is no usable copy of the last settings to run "
                 "with instead", {{"path", *path}, {"copy_err", copy.error()}});
    } else {
      log::Error("the settings file could not be read, so Brisel is running with the last settings that worked; "
                 "it switches to the file as soon as the file reads correctly",
                 {{"path", *path}, {"err", loaded.error()}});
      winsvc::Note("warning", 6, winsvc::LastGoodText(*path, loaded.error()));
      loaded = Loaded{*path, *copy};
    }
  }
  if (!loaded) return Fail(loaded.error());
  state_.SetPath(*path);
  if (runningAsService() && !path->empty()) return loops_.unblock().DeferAtStart(*path, loaded->Cfg);
  return loaded->Cfg;
}

void Engine::writeInitialSettings(const std::string& path, const config::Config& c) {
  if (!runningAsService() || path.empty() || FileExists(path)) return;
  if (Status st = engineloop::saveSettings(path, c); !st) {
    log::Warn("could not write the initial settings file; the interface will have nothing to edit",
              {{"path", path}, {"err", st.error()}});
    return;
  }
  log::Info("wrote the initial settings file", {{"path", path}});
}

Status Engine::Start(const Context& ctx) {
  Status st = start(ctx);
  if (st) return st;
  // Beside an engine that holds this machine's DNS nothing was taken, and
  // nothing of that engine's is this run's to hand back.
  if (Is(st.error(), ErrAnotherEngineHoldsDNS)) return st;
  // As a service nothing runs after a failed start, and the service
  // manager's restarts may fail the same way: the machine is left able to
  // look names up. From a console the stop that follows hands back what
  // this run took.
  if (runningAsService()) {
    dns_.LeaveNetworkWorking();
  } else {
    dns_.LiftAfterFailedStart();
  }
  return st;
}

Status Engine::start(const Context& ctx) {
  // An engine beside one that holds this machine's DNS takes nothing of
  // the machine: not its folders, DNS, record or lockdown.
  if (Status st = dns_.RefuseBesideHolder(ctx, portWait()); !st) return st;
  if (Status st = refuseFoldersOutsideMachine(o_); !st) return st;
  // The data folder is made safe, and the file's fingerprint taken, before
  // anything reads the settings file: a planted file must not be read
  // from a folder any user can write.
  std::string path;
  engineloop::Fingerprint fp;
  if (auto p = settingsPath(o_)) {
    // A link planted under the log's or the crash file's name kept that
    // file shut; with the folder taken back it opens (the log then records
    // what was put right).
    engineloop::protectDataDir(*p, Elevated(), openServiceLogAgain);
    std::vector<std::string> folders{DirName(*p)};
    if (auto web = webFilterDir(o_); web && *web != folders.front()) folders.push_back(*web);
    engineloop::removeStaleTemporaries(folders, engineloop::ownedFileNames(*p));
    // The kept domain set is the one file of the lists folder written
    // through a temporary here; a kill mid-write leaves megabytes.
    if (auto lists = listsOptions(o_)) {
      const std::string set = engineloop::DomainCachePath(*lists);
      engineloop::removeStaleTemporaries({DirName(set)}, {BaseName(set)});
    }
    fp = engineloop::FingerprintOf(*p);
  }
  auto loaded = loadAtStart(&path);
  if (!loaded) return Fail(loaded.error());
  // A pause or timed allow that ended while the engine was off stays
  // ended, though the clock may since have been set back.
  const config::Config c = engineloop::EndedWhileOff(path, *loaded, loops_.Now());
  writeInitialSettings(path, c);
  state_.SetSettings(c);
  auto up = upstreamFromConfig(c);
  if (!up) return Fail(up.error());
  if (Status st = parseIP(c.Listener.Address); !st) return st;
  log::Info("brisel engine starting", {{"version", kEngineVersion}, {"service", runningAsService()}, {"settings", path}});
  if (up->Provider.Retired) {
    log::Warn("the configured upstream resolver is retired",
              {{"provider", up->Provider.Name}, {"note", up->Provider.Note}, {"successor", up->Provider.Successor}});
  }
  if (c.SystemDNS.Apply) {
    if (Status st = dns_.Recover(ctx); !st) return st;
  }
  const Duration wait = portWait();
  bool warned = false;
  Status port = preflight::WaitForPort(ctx, c.Listener.Address, c.Listener.Port, wait,
                                       [&](const brisel::Error& err, Duration retry) {
                                         if (std::exchange(warned, true)) return;
                                         log::Warn("the listen port is busy; waiting for it",
                                                   {{"retry_in", retry}, {"giving_up_after", wait}, {"err", err}});
                                       });
  if (!port) return port;
  // A database that cannot be opened costs statistics, never DNS: the
  // engine runs without them and retries in the background.
  auto recorder = stats_.Open(ctx, c, loops_.allows().also());
  if (!recorder) return Fail(recorder.error());
  Status filtering = startFilter(ctx, c, *recorder);
  stats_.Settle();
  if (!filtering) return filtering;
  if (Status st = startResolver(ctx, c); !st) return st;
  if (Status st = loops_.startFeatures(ctx, c); !st) return st;
  startTasks(ctx, c, fp);
  if (c.Protection.UnblockDelay > Duration(0)) {
    log::Info("settings changes that weaken protection are delayed", {{"delay", c.Protection.UnblockDelay}});
  }
  if (!path.empty()) engineloop::protectSettings(path, Elevated());
  rememberSettings(c);
  // What the start built and dropped (the lists' text, the index's
  // scratch) goes back to the system rather than staying in the arenas,
  // and the code only the start ran stops counting as resident.
  ReturnFreeMemory();
  ReleaseCodePages();
  log::Info("ready", {{"verify", testCmd(c.Listener.Address, c.Listener.Port)}});
  return Ok();
}

Status Engine::Stop(const Context& ctx) {
  std::shared_ptr<resolver::Resolver> res = resolver();
  std::shared_ptr<store::Store> st = stats_.Store();
  std::shared_ptr<filter::Engine> filt = state_.Filter();
  std::vector<brisel::Error> errs;
  auto stepDone = [this] {
    std::lock_guard lock(mu_);
    stopped_++;
  };
  // The features let go in the table's order, system DNS first: the
  // machine must be able to resolve names once the resolver is gone.
  if (Status s = loops_.stopFeatures(ctx); !s) errs.push_back(s.error());
  stepDone();
  if (res) {
    if (Status s = res->Stop(ctx); !s) {
      log::Error("stopping resolver", {{"err", s.error()}});
      errs.push_back(s.error());
    }
  }
  stepDone();
  if (filt) filt->Close();
  stepDone();
  if (st) {
    if (Status s = st->Close(); !s) {
      log::Error("closing store", {{"err", s.error()}});
      errs.push_back(s.error());
    }
  }
  stepDone();
  log::Info("engine stopped");
  return JoinStatus(std::move(errs));
}

Status Engine::FlushNames() {
  Status st = netcfg::FlushResolverCache();
  // Open connections to sites would keep a changed verdict from reaching
  // pages already open; the browsers' own connections to the filter stay.
  webproxy::FlushConnections();
  return st;
}

winsvc::StopProgress Engine::Progress() const {
  winsvc::StopProgress p;
  std::lock_guard lock(mu_);
  for (size_t i = 0; i < std::size(kStopSteps); i++) (i < stopped_ ? p.done : p.pending).push_back(kStopSteps[i]);
  return p;
}

Status runForeground(const Context& ctx, const RunOpts& o) {
  Engine e(o);
  if (Status st = e.Start(ctx); !st) {
    if (Is(st.error(), ErrAnotherEngineHoldsDNS)) return st;  // nothing was taken, so nothing is handed back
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

Status runServiceBody(const RunOpts& o) {
  Engine e(o);
  bool abandoned = false;
  Status st = winsvc::Run(e, &abandoned);
  if (abandoned) {
    // Stop still runs on its own thread: end the process without running
    // the engine's destructors under it.
    std::fflush(nullptr);
    std::_Exit(0);
  }
  return st;
}

}  // namespace brisel::svc
