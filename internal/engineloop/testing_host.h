// Test support for the loops (included by the *_test.cpp files only): a
// clock the test sets, an engine stand-in that keeps real settings files on
// a simulated machine, a real filter engine and query handler, and records
// the feature operations of other parts as calls, in order; and a sink that
// keeps the log lines.
// Thread safety: FakeClock and TestHost are safe for concurrent use.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "internal/base/file.h"
#include "internal/base/log.h"
#include "internal/config/change.h"
#include "internal/config/config.h"
#include "internal/config/schedules.h"
#include "internal/configfile/store.h"
#include "internal/engineloop/fakesite_feature.h"
#include "internal/engineloop/host.h"
#include "internal/engineloop/loops.h"
#include "internal/engineloop/running.h"
#include "internal/engineloop/watcher.h"
#include "internal/handler/handler.h"
#include "internal/platform/sim_testing.h"
#include "internal/testsupport/fake_clock.h"

namespace brisel::engineloop::testing {

using FakeClock = testsupport::FakeClock;

// The moment the tests' clocks start at and their settings are judged at:
// Tuesday 10 March 2026, 14:00 local time.
inline const Time kNow = Time::Local(2026, 3, 10, 14, 0, 0);

// A shared, ordered record of calls.
class Calls {
 public:
  void Add(std::string c) {
    std::lock_guard lk(mu_);
    calls_.push_back(std::move(c));
  }
  std::vector<std::string> Take() {
    std::lock_guard lk(mu_);
    return std::exchange(calls_, {});
  }
  std::vector<std::string> Peek() const {
    std::lock_guard lk(mu_);
    return calls_;
  }
  bool Has(const std::string& c) const {
    std::lock_guard lk(mu_);
    return std::ranges::find(calls_, c) != calls_.end();
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> calls_;
};

// Settings that stay on this machine: no catalogue group, no browser-DoH
// list, so nothing is ever fetched from outside.
inline config::Config LocalSettings() {
  config::Config c = config::Default();
  c.Filtering.Groups = config::NullableList<std::string>::Empty();
  c.Filtering.DoHGuard = false;
  return c;
}

// The engine's side of the loops for tests: real settings files on a
// simulated machine, the Running state with a real filter engine and query
// handler (when filtering is on), the feature hooks recorded as calls in
// order, and Options that serve blocklists from memory.
class TestHost : public Host {
 public:
  // Rules served for a group while it is in the enforced settings' groups.
  struct GroupRules {
    int64_t id;
    std::string rules;
  };

  explicit TestHost(bool filtering = true) {
    dir_ = machine_.Root() + "/ProgramData/Brisel";
    EXPECT_TRUE(MakeDirs(dir_));
    path_ = dir_ + "/settings.json";
    state.SetPath(path_);
    state.SetSettings(LocalSettings());
    state.SetEnforced(LocalSettings());  // its own view: no hard moment, no focus session
    if (filtering) {
      auto filt = std::make_shared<filter::Engine>();
      handler::HandlerConfig hc;
      hc.Engine = filt;
      state.SetFilter(filt, handler::NewHandler(std::move(hc)));
    }
  }

  // Options for a Loops over this host: the clock given, lists from
  // groupRules (or loadBundles), the database beside the settings, the last
  // good copy from lastGood; each recorded as a call.
  Options Opts(const Clock* clock) {
    Options o;
    o.clock = clock;
    o.LoadBundles = [this](const Context&, const config::Config& c) { return Bundles(c); };
    o.StorePath = [this]() -> Result<std::string> { return dir_ + "/brisel.db"; };
    o.Remember = [this](const config::Config&) {
      calls.Add("RememberSettings");
      if (onRemember) onRemember();
    };
    o.LastGood = [this] { return lastGood; };
    return o;
  }

  // Puts c in force and writes it as the settings file; the watcher (when
  // one was made) takes it as its own write.
  void Install(const config::Config& c) {
    ASSERT_TRUE(config::Save(path_, c));
    state.SetSettings(c);
    if (auto w = state.Watcher()) w->Reset(c);
  }
  const std::string& Dir() const { return dir_; }
  const std::string& Path() const { return path_; }
  config::Config Settings() const { return state.Settings(); }
  std::shared_ptr<filter::Engine> Filter() const { return state.Filter(); }
  std::shared_ptr<handler::Handler> Handler() const { return state.Handler(); }
  // The handler's policy in force; fails the test without a handler.
  handler::Policy Policy() const {
    auto h = state.Handler();
    EXPECT_TRUE(h != nullptr);
    return h ? *h->Policy() : handler::Policy{};
  }
  // Whether the settings watcher (made with loops.makeWatcher) took the
  // settings file as the engine's own write: its fingerprint is the file's
  // and it holds the file's settings, so reloading finds no change.
  ::testing::AssertionResult WatcherInStep() const {
    auto w = state.Watcher();
    if (!w) return ::testing::AssertionFailure() << "no watcher was made";
    if (w->dirty()) return ::testing::AssertionFailure() << "the watcher would take the file for an edit";
    auto r = w->Reload();
    if (!r) return ::testing::AssertionFailure() << r.error().Message();
    if (r->has_value()) return ::testing::AssertionFailure() << "the watcher holds other settings than the file";
    return ::testing::AssertionSuccess();
  }
  config::Config FileSettings() const {
    config::Config c;
    Status st = config::Load(path_, &c);
    EXPECT_TRUE(st) << st.error().Message();
    return c;
  }

  // --- Host.
  // The stand-in table: the engine's features in the engine's order with
  // the same rules for what each follows, each recording its call (and the
  // view it was handed, where it acts on the enforced view); fake-site
  // protection and statistics privacy are the loops' own, real ones.
  std::vector<Feature*> Features(Loops& loops) override {
    if (table_.empty()) buildTable(loops);
    std::vector<Feature*> out;
    for (auto& f : table_) out.push_back(f.get());
    return out;
  }
  bool Elevated() override { return elevated; }
  bool PartnerReleased(const std::string&, Time, const config::Protection&) override {
    calls.Add("PartnerReleased");
    return partnerReleased;
  }
  void KickFocus() override { calls.Add("KickFocus"); }
  Status FlushNames() override {
    calls.Add("FlushNames");
    return Ok();
  }

  // The view the last call of a hook that takes the enforced view was
  // handed; none before its first call.
  std::optional<config::Config> Handed(const std::string& hook) const {
    std::lock_guard lk(viewsMu_);
    auto it = views_.find(hook);
    if (it == views_.end()) return std::nullopt;
    return it->second;
  }

  Running state;
  Calls calls;
  std::map<std::string, GroupRules> groupRules;
  std::function<Result<filter::Loaded>(const config::Config&)> loadBundles;
  std::function<void()> onRemember;  // runs after the last good copy is recorded
  std::vector<std::string> failing;  // feature steps that fail
  std::optional<config::Config> lastGood;
  bool elevated = true;
  bool partnerReleased = false;

  // A feature of the stand-in table: records its call (and its stop as
  // "Stop " + call), fails when its call is in failing.
  struct Row {
    std::string_view name, call;
    bool (*changed)(const config::Config&, const config::Config&);
    unsigned follows = 0;
    FeatureFailure failure = {};
    bool keepsView = false;
    bool (*applies)(const FeatureStep&) = nullptr;   // null: always
    std::string_view after = "";                      // a call recorded after it on a change
  };
  class RecordingFeature final : public Feature {
   public:
    RecordingFeature(TestHost& host, Row row) : host_(host), row_(row) {}
    std::string_view Name() const override { return row_.name; }
    bool Changed(const config::Config& p, const config::Config& n) const override { return row_.changed(p, n); }
    unsigned Follows() const override { return row_.follows; }
    FeatureFailure Failure() const override { return row_.failure; }
    Status Apply(const Context&, const FeatureStep& s) override {
      if (row_.applies && !row_.applies(s)) return Ok();
      if (row_.keepsView) host_.Keep(std::string(row_.call), s.enforced);
      Status st = host_.Step(std::string(row_.call));
      if (!row_.after.empty() && !s.starting()) host_.calls.Add(std::string(row_.after));
      return st;
    }
    Status Stop(const Context&, const FeatureStep&) override { return host_.Step("Stop " + std::string(row_.call)); }

   private:
    TestHost& host_;
    Row row_;
  };

 private:
  Result<filter::Loaded> Bundles(const config::Config& c) {
    calls.Add("LoadBundles");
    if (loadBundles) return loadBundles(c);
    filter::Loaded out;
    for (const std::string& g : config::EffectiveGroups(c)) {
      auto it = groupRules.find(g);
      if (it == groupRules.end()) continue;
      out.Bundles.push_back(
          filter::Bundle{.Name = g, .Path = "", .Rules = it->second.rules, .ID = it->second.id, .Group = g});
    }
    out.Fetched = static_cast<int>(out.Bundles.size());
    return out;
  }
  void Keep(const std::string& hook, const config::Config& enforced) {
    std::lock_guard lk(viewsMu_);
    views_[hook] = enforced;
  }
  Status Step(const std::string& name) {
    calls.Add(name);
    if (std::ranges::find(failing, name) != failing.end()) return Fail(Errorf("{} failed", name));
    return Ok();
  }

  void buildTable(Loops& loops) {
    using config::Config;
    auto row = [this](Row r) { table_.push_back(std::make_unique<RecordingFeature>(*this, r)); };
    row({"system DNS", "TakeOverDNS", [](const Config&, const Config&) { return false; }, 0, {.failsStart = true},
         false, [](const FeatureStep& s) { return s.next.SystemDNS.Apply; }});
    table_.push_back(std::make_unique<FakeSiteFeature>(loops, [this](const Config& enforced) {
      Keep("SetNewSites", enforced);
      calls.Add("SetNewSites");
    }));
    row({"uninstall protection", "ApplyServiceLock",
         [](const Config& o, const Config& n) { return o.Protection.LockService != n.Protection.LockService; },
         kHardMoment, {}, true});
    row({"web filter", "ApplyWebFilter", [](const Config& o, const Config& n) { return !o.WebFilter.Same(n.WebFilter); },
         0, {}, true});
    table_.push_back(std::make_unique<LogPrivacyFeature>(loops, *this));
    row({"hosts guard", "BaselineHosts", [](const Config& o, const Config& n) { return !o.Hosts.Watch && n.Hosts.Watch; }});
    row({"DNS egress lockdown", "ApplyEgress", config::EgressChanged, 0,
         {.failed = "could not apply the DNS egress lockdown"}, false, nullptr, "ApplyUpstream"});
    row({"folder and file blocks", "ApplyPaths", config::PathsChanged, kPause,
         {.failed = "could not apply folder and file blocks"}});
    row({"application blocks", "ApplyApps",
         [](const Config& o, const Config& n) {
           return config::AppsChanged(o, n) || config::LockChanged(o, n) || config::PlansChanged(o, n) ||
                  config::RemoteAccessChanged(o, n);
         },
         kPause | kPlans | kLimits, {.failed = "could not apply application blocks"}});
    row({"browser lock", "ApplyBrowserLock", config::LockChanged});
    row({"browser extensions", "ApplyExtensions", config::ExtensionsChanged, 0,
         {.failed = "could not apply browser extension policy"}});
    row({"page filter", "ApplyPageFilter",
         [](const Config& o, const Config& n) { return o.PageFilter.Enabled != n.PageFilter.Enabled; }, 0,
         {.failed = "could not apply the page filter extension",
          .failedAtStart = "could not deploy the page filter extension; DNS filtering continues, but blocked "
                           "advertisements will leave their empty space behind"}});
    row({"browser policy", "ApplyBrowserPolicy",
         [](const Config& o, const Config& n) { return !o.BrowserPolicy().Same(n.BrowserPolicy()); }, 0,
         {.failed = "could not apply the browser policy",
          .failedAtStart = "could not apply the browser DoH policy, so browsers may resolve over their own "
                           "encrypted connections and bypass every blocklist here; DNS filtering continues"},
         true});
  }

  std::vector<std::unique_ptr<Feature>> table_;
  mutable std::mutex viewsMu_;
  std::map<std::string, config::Config> views_;  // under viewsMu_
  platform::ScopedMachine machine_;
  std::string dir_;
  std::string path_;
};

// The handler's policy in words, for comparing in tables: "mode=nxdomain
// pause=none safesearch=off schedules=0 lookalikes=off rebinding=false".
inline std::string PolicyText(const handler::Policy& p) {
  std::string s = "mode=" + p.Mode;
  s += " pause=" + (p.PauseUntil.IsZero() ? std::string("none") : p.PauseUntil.RFC3339Seconds());
  s += std::string(" safesearch=") + (p.SafeSearch ? "on" : "off");
  s += " schedules=" + std::to_string(p.Schedule ? p.Schedule->Len() : 0);
  s += std::string(" lookalikes=") + (p.Lookalikes ? "on" : "off");
  s += std::string(" rebinding=") + (p.AllowRebinding ? "true" : "false");
  return s;
}

// Keeps the log lines for the life of the object.
class LogCapture {
 public:
  LogCapture() : sink_(std::make_shared<log::MemorySink>()) {
    saved_ = log::GetLevel();
    log::SetSink(sink_);
    log::SetLevel(log::Level::Debug);
  }
  ~LogCapture() {
    log::SetSink(nullptr);
    log::SetLevel(saved_);
  }
  std::vector<std::string> Lines() const { return sink_->Lines(); }
  // How many lines hold the text.
  int Count(std::string_view text) const {
    int n = 0;
    for (const std::string& l : sink_->Lines()) n += l.find(text) != std::string::npos;
    return n;
  }
  bool Has(std::string_view text) const { return Count(text) > 0; }
  std::string All() const {
    std::string s;
    for (const std::string& l : sink_->Lines()) s += l + "\n";
    return s;
  }

 private:
  std::shared_ptr<log::MemorySink> sink_;
  log::Level saved_;
};

// Waits until pred holds, giving up after a generous limit (a failure, not
// a measurement): about 20 s of polls, the limit testsupport::Eventually
// gives a loaded machine.
inline bool WaitFor(const std::function<bool()>& pred) {
  for (int i = 0; i < 4000; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return pred();
}

}  // namespace brisel::engineloop::testing
