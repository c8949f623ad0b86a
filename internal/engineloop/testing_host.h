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
  void SetNewSites(const config::Config& enforced) override {
    Keep("SetNewSites", enforced);
    calls.Add("SetNewSites");
  }
  Status TakeOverDNS(const Context&) override { return Step("TakeOverDNS"); }
  void ApplyServiceLock(const config::Config& enforced) override {
    Keep("ApplyServiceLock", enforced);
    calls.Add("ApplyServiceLock");
  }
  void ApplyWebFilter(const Context&, const config::Config& enforced, bool) override {
    Keep("ApplyWebFilter", enforced);
    calls.Add("ApplyWebFilter");
  }
  void BaselineHosts() override { calls.Add("BaselineHosts"); }
  Status ApplyEgress(const Context&) override { return Step("ApplyEgress"); }
  void ApplyUpstream(const Context&) override { calls.Add("ApplyUpstream"); }
  Status ApplyPaths() override { return Step("ApplyPaths"); }
  Status ApplyApps(const Context&) override { return Step("ApplyApps"); }
  void ApplyBrowserLock(bool) override { calls.Add("ApplyBrowserLock"); }
  Status ApplyExtensions() override { return Step("ApplyExtensions"); }
  Status ApplyPageFilter() override { return Step("ApplyPageFilter"); }
  Status ApplyBrowserPolicy(const config::Config& enforced) override {
    Keep("ApplyBrowserPolicy", enforced);
    return Step("ApplyBrowserPolicy");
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
