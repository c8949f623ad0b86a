#include "cmd/brisel-svc/build.h"

#include <malloc.h>

#include <cstdio>

#include "cmd/brisel-svc/settings.h"
#include "internal/base/file.h"
#include "internal/base/log.h"
#include "internal/base/text.h"
#include "internal/config/plans.h"
#include "internal/config/schedules.h"
#include "internal/filter/handler.h"
#include "internal/lists/fetcher.h"
#include "internal/lists/lists.h"
#include "internal/lookalike/lookalike.h"
#include "internal/remoteaccess/remoteaccess.h"
#include "internal/safesearch/safesearch.h"
#include "internal/schedule/schedule.h"
#include "internal/store/store.h"
#include "internal/winsvc/data_dir.h"

namespace brisel::svc {
namespace {

void writeOut(const std::string& s) {
  std::fwrite(s.data(), 1, s.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

std::string mib(double bytes) { return fmt::format("{:.1f} MiB", bytes / 1048576.0); }

Result<UpstreamChoice> upstreamFromConfig(const config::Config& c) {
  UpstreamChoice u;
  if (!c.Upstream.Custom.empty()) {
    u.provider.ID = "custom";
    u.provider.Name = "Custom";
    u.provider.Note = c.Upstream.Custom;
    u.bootstrap = c.Upstream.Bootstrap;
    return u;
  }
  auto p = providers::ByID(c.Upstream.Provider);
  if (!p) return Fail(brisel::Error(p.error().Message() + " (use -list to see options)"));
  u.provider = *p;
  auto t = providers::ParseTransport(c.Upstream.Transport);
  if (!t) return Fail(t.error());
  u.transport = *t;
  return u;
}

Result<std::string> storePath(const runOpts& o) {
  if (!o.dbPath.empty()) return o.dbPath;
  if (runningAsService()) {
    auto dir = winsvc::MachineDataDir();
    if (!dir) return Fail(dir.error());
    return JoinPath(*dir, "brisel.db");
  }
  return store::DefaultPath();
}

Result<std::string> cacheDir(const runOpts& o) {
  if (!o.cacheDir.empty()) return o.cacheDir;
  if (runningAsService()) {
    auto dir = winsvc::MachineDataDir();
    if (!dir) return Fail(dir.error());
    return JoinPath(*dir, "lists");
  }
  return lists::DefaultCacheDir();
}

Result<std::unique_ptr<store::Store>> openStore(bool readOnly, const runOpts& o, const config::Config& c) {
  auto path = storePath(o);
  if (!path) return Fail(path.error());
  store::Config sc;
  sc.Path = *path;
  sc.Retention = c.Statistics.Retention;
  sc.MaxRows = c.Statistics.MaxRows;
  sc.ReadOnly = readOnly;
  sc.NoQueryLog = !c.Statistics.QueryLog;
  auto st = store::Store::Open(sc);
  if (!st) return Fail(st.error());
  log::Info("statistics database open", {{"path", *path}});
  return std::move(*st);
}

Result<Bundles> loadBundles(const Context& ctx, const config::Config& c, const runOpts& o) {
  auto dir = cacheDir(o);
  if (!dir) return Fail(dir.error());
  auto fetcher = lists::NewFetcher(*dir);
  if (!fetcher) return Fail(fetcher.error());
  if (int removed = lists::RemoveRetired(*dir); removed > 0) {
    log::Info("removed the cached copies of retired lists", {{"files", removed}});
  }
  std::vector<std::string> groups = config::EffectiveGroups(c);
  std::vector<filter::Bundle> extra;
  if (c.RemoteAccess.Block) {
    std::vector<std::string> allowed(c.RemoteAccess.Allow.begin(), c.RemoteAccess.Allow.end());
    auto [rules, count] = remoteaccess::Rules(allowed);
    if (count > 0) {
      extra.push_back({std::string(filter::kRemoteAccessListName), "", rules, filter::kRemoteAccessList, ""});
      log::Debug("remote-access tools blocked", {{"domains", count}});
    }
  }
  for (const config::PlanSites& ps : config::PlanSiteLists(c)) {
    auto [rules, count] = ps.Rules();
    extra.push_back({ps.Name, "", rules, ps.ListID, ps.Group});
    log::Debug("plan websites", {{"plan", ps.Name}, {"sites", count}});
  }
  log::Info("loading blocklists", {{"groups", JoinStrings(groups, ",")},
                                   {"scheduled", JoinStrings(config::ScheduledGroups(c), ",")},
                                   {"cache", (*fetcher)->Dir()},
                                   {"doh_guard", c.Filtering.DoHGuard},
                                   {"refresh", o.refresh}});
  filter::Loader loader(*fetcher);
  auto loaded = loader.Load(ctx, groups, c.Sources(), o.refresh, !c.Filtering.DoHGuard, extra);
  if (!loaded) return Fail(loaded.error());
  return Bundles{std::move(loaded->Bundles), std::move(loaded->Failures), loaded->Rules, loaded->Fetched};
}

void loadUserRules(filter::Engine& engine, const config::Config& c) {
  std::vector<std::string> block(c.Filtering.Block.begin(), c.Filtering.Block.end());
  engine.LoadUser(block, c.Filtering.AllowNow(Time::Now()));
}

Result<Filter> buildFilter(const Context& ctx, std::shared_ptr<filter::Recorder> recorder,
                           const config::Config& c, const runOpts& o) {
  auto mode = filter::ParseBlockMode(c.Filtering.BlockMode);
  if (!mode) return Fail(mode.error());
  auto safe = config::SafeSearchTable(c);
  if (!safe) return Fail(safe.error());
  auto sched = config::ScheduleTable(c);
  if (!sched) return Fail(sched.error());
  auto bundles = loadBundles(ctx, c, o);
  if (!bundles) return Fail(bundles.error());
  auto engine = std::make_shared<filter::Engine>();
  if (Status st = engine->Load(bundles->bundles); !st) return Fail(st.error());
  loadUserRules(*engine, c);
  malloc_trim(0);  // hand the memory of loading back at once
  filter::Stats s = engine->Stats();
  log::Info("blocklists loaded", {{"lists", s.Lists},
                                  {"domains", s.Domains},
                                  {"adblock_rules", s.Rules},
                                  {"my_rules", s.UserRules},
                                  {"failed", bundles->failures.size()}});
  for (const filter::LoadError& e : bundles->failures) {
    log::Warn("list unavailable", {{"list", e.SourceID}, {"err", e.Err}});
  }
  if (*safe) {
    log::Info("safe search enabled", {{"hostnames", (*safe)->Len()}, {"youtube", c.SafeSearch.YouTube}});
  }
  auto table = std::make_shared<const schedule::Table>(std::move(*sched));
  if (table->Len() >= 1) {
    log::Info("schedules active", {{"groups", JoinStrings(table->Groups(), ",")}});
    for (const std::string& line : table->Describe(Time::Now())) log::Info("schedule", {{"detail", line}});
  }
  filter::HandlerConfig hc;
  hc.Engine = engine;
  hc.Recorder = std::move(recorder);
  hc.Mode = *mode;
  hc.SafeSearch = *safe;
  hc.Schedule = table;
  hc.GroupOfList = lists::GroupOfListIDs();
  std::shared_ptr<filter::Handler> handler = filter::NewHandler(std::move(hc));
  return Filter{engine, handler};
}

Status runCheck(const Context& ctx, const runOpts& o) {
  auto loaded = loadSettings(o.explicit_, o);
  if (!loaded) return Fail(loaded.error());
  config::Config enforced = enforcedSettings(loaded->cfg, Time::Now());
  auto f = buildFilter(ctx, nullptr, enforced, o);
  if (!f) return Fail(f.error());
  TableWriter t;
  t.Row("DOMAIN\tVERDICT\tLIST\tRULE");
  std::shared_ptr<const lookalike::Matcher> matcher = loaded->cfg.Phishing.Lookalikes();
  for (const std::string& item : splitList(o.check)) {
    filter::Verdict v = f->engine->Check(item);
    if (v.Action == filter::ActionNone && matcher) {
      if (auto m = matcher->Imitates(item)) {
        v.Action = filter::ActionBlock;
        v.ListID = filter::kLookalikeList;
        v.ListName = std::string(filter::kLookalikeListName);
        v.Rule = m->How + " " + m->Home;
      }
    }
    t.Row(std::vector<std::string>{item, std::string(v.Action), v.ListName.empty() ? "-" : v.ListName, v.Rule.empty() ? "-" : v.Rule});
  }
  std::string out = t.String();
  if (auto up = upstreamFromConfig(loaded->cfg); up && up->provider.Filtered()) {
    out += fmt::format("\n{}, the upstream resolver, also blocks {} on its own, which this does not check; "
                       "-query asks the running resolver.\n",
                       up->provider.Name, up->provider.Blocks.Summary());
  }
  writeOut(out);
  f->engine->Close();
  return Ok();
}

namespace {

struct Heap {
  double inUse = 0, total = 0;
};

Heap heapNow() {
  malloc_trim(0);
  struct mallinfo2 mi = mallinfo2();
  return Heap{static_cast<double>(mi.uordblks), static_cast<double>(mi.arena + mi.hblkhd)};
}

}  // namespace

Status runMeasure(const Context& ctx, const runOpts& o) {
  auto loaded = loadSettings(o.explicit_, o);
  if (!loaded) return Fail(loaded.error());
  Heap before = heapNow();
  Time start = Time::Now();
  auto f = buildFilter(ctx, nullptr, loaded->cfg, o);
  if (!f) return Fail(f.error());
  Duration took = Time::Now().Sub(start);
  Heap after = heapNow();
  filter::Stats s = f->engine->Stats();
  std::vector<std::string> groups(loaded->cfg.Filtering.Groups.begin(), loaded->cfg.Filtering.Groups.end());
  TableWriter t;
  t.Row(std::vector<std::string>{"groups", "[" + JoinStrings(groups, " ") + "]"});
  t.Row(std::vector<std::string>{"doh guard", loaded->cfg.Filtering.DoHGuard ? "true" : "false"});
  t.Row(std::vector<std::string>{"lists loaded", std::to_string(s.Lists)});
  t.Row(std::vector<std::string>{"domains (deduped)", std::to_string(s.Domains)});
  t.Row(std::vector<std::string>{"adblock rules", std::to_string(s.Rules)});
  t.Row(std::vector<std::string>{"my own rules", std::to_string(s.UserRules)});
  t.Row(std::vector<std::string>{"domain set size", mib(static_cast<double>(s.DomainBytes))});
  t.Row(std::vector<std::string>{"load time", took.Round(Millisecond).String()});
  t.Row(std::vector<std::string>{"heap in use", mib(after.inUse)});
  t.Row(std::vector<std::string>{"heap growth", mib(std::max(0.0, after.inUse - before.inUse))});
  t.Row(std::vector<std::string>{"total from OS", mib(after.total)});
  writeOut(t.String());
  f->engine->Close();
  return Ok();
}

}  // namespace brisel::svc
