// Test support for the loops (included by the *_test.cpp files only): a
// clock the test sets, an engine stand-in that keeps real settings files on
// a simulated machine and a real filter engine, and records the feature
// operations of other parts (and the DNS handler's swaps) as calls, in
// order; and a sink that keeps the log lines.
// Thread safety: FakeClock and TestHost are safe for concurrent use.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "internal/base/file.h"
#include "internal/base/log.h"
#include "internal/config/change.h"
#include "internal/config/config.h"
#include "internal/config/schedules.h"
#include "internal/config/store.h"
#include "internal/engineloop/host.h"
#include "internal/engineloop/loops.h"
#include "internal/platform/sim_testing.h"

namespace brisel::engineloop::testing {

class FakeClock final : public Clock {
 public:
  explicit FakeClock(Time t) : t_(t) {}
  Time Now() const override {
    std::lock_guard lk(mu_);
    return t_;
  }
  void Set(Time t) {
    std::lock_guard lk(mu_);
    t_ = t;
  }
  void Advance(Duration d) {
    std::lock_guard lk(mu_);
    t_ = t_ + d;
  }

 private:
  mutable std::mutex mu_;
  Time t_;
};

// Options with the clock given and every other default.
inline Options WithClock(const Clock* clock) {
  Options o;
  o.clock = clock;
  return o;
}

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

// The DNS handler's policy swaps, recorded.
class RecordingPolicy final : public Policy {
 public:
  explicit RecordingPolicy(Calls* calls) : calls_(calls) {}
  void SetPauseEnd(Time end) override {
    calls_->Add("handler.PauseEnd(" + (end.IsZero() ? std::string("none") : end.RFC3339Seconds()) + ")");
  }
  void SetBlockMode(const filter::BlockMode& mode) override { calls_->Add("handler.BlockMode(" + mode + ")"); }
  void SetSafeSearch(std::shared_ptr<const safesearch::Table> t) override {
    calls_->Add(std::string("handler.SafeSearch(") + (t ? "on" : "off") + ")");
  }
  void SetSchedules(schedule::Table t) override {
    calls_->Add("handler.Schedules(" + std::to_string(t.Len()) + ")");
  }
  void SetLookalikes(std::shared_ptr<const lookalike::Matcher> m) override {
    calls_->Add(std::string("handler.Lookalikes(") + (m ? "on" : "off") + ")");
  }
  void SetAllowRebinding(bool allow) override {
    calls_->Add(std::string("handler.AllowRebinding(") + (allow ? "true" : "false") + ")");
  }

 private:
  Calls* calls_;
};

// Settings that stay on this machine: no catalogue group, no browser-DoH
// list, so nothing is ever fetched from outside.
inline config::Config LocalSettings() {
  config::Config c = config::Default();
  c.Filtering.Groups = config::NullableList<std::string>::Empty();
  c.Filtering.DoHGuard = false;
  return c;
}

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
    cfg_ = LocalSettings();
    if (filtering) {
      filt_ = std::shared_ptr<filter::Engine>(filter::NewEngine());
      handler_ = std::make_shared<RecordingPolicy>(&calls);
    }
  }

  // Puts c in force and writes it as the settings file.
  void Install(const config::Config& c) {
    ASSERT_TRUE(config::Save(path_, c));
    std::lock_guard lk(mu_);
    cfg_ = c;
  }
  // Replaces the recording handler (a real query handler, for instance).
  void UseHandler(std::shared_ptr<Policy> h) { handler_ = std::move(h); }
  const std::string& Dir() const { return dir_; }
  const std::string& Path() const { return path_; }
  config::Config FileSettings() const {
    config::Config c;
    Status st = config::Load(path_, &c);
    EXPECT_TRUE(st) << st.error().Message();
    return c;
  }

  // --- Host.
  std::mutex& ApplyMutex() override { return applyMu_; }
  config::Config Settings() override {
    std::lock_guard lk(mu_);
    return cfg_;
  }
  void SetSettings(const config::Config& c) override {
    {
      std::lock_guard lk(mu_);
      cfg_ = c;
    }
    calls.Add("SetSettings");
  }
  std::string SettingsPath() override { return path_; }
  std::shared_ptr<filter::Engine> Filter() override { return filt_; }
  std::shared_ptr<Policy> Handler() override { return handler_; }
  void ResetWatcher(const config::Config& c) override {
    {
      std::lock_guard lk(mu_);
      watcherCurrent = c;
    }
    calls.Add("ResetWatcher");
    if (onResetWatcher) onResetWatcher();
  }
  Result<filter::Loaded> LoadBundles(const Context&, const config::Config& c) override {
    calls.Add("LoadBundles");
    if (loadBundles) return loadBundles(c);
    filter::Loaded out;
    for (const std::string& g : config::EffectiveGroups(c)) {
      auto it = groupRules.find(g);
      if (it == groupRules.end()) continue;
      out.Bundles.push_back(filter::Bundle{.Name = g, .Path = "", .Rules = it->second.rules, .ID = it->second.id, .Group = g});
    }
    out.Fetched = static_cast<int>(out.Bundles.size());
    return out;
  }
  Result<std::string> StorePath() override { return dir_ + "/brisel.db"; }
  void RememberSettings(const config::Config&) override { calls.Add("RememberSettings"); }
  std::optional<config::Config> LoadLastGood() override { return lastGood; }
  bool Elevated() override { return elevated; }

  config::Change LimitPause(config::Change c) override {
    calls.Add("LimitPause");
    return c;
  }
  bool PartnerReleased(const std::string&, Time, const config::Protection&) override {
    calls.Add("PartnerReleased");
    return partnerReleased;
  }
  void KickFocus() override { calls.Add("KickFocus"); }
  void SyncPause(const Context&) override { calls.Add("SyncPause"); }
  Status FlushNames() override {
    calls.Add("FlushNames");
    return Ok();
  }
  void SetNewSites(const config::Config&) override { calls.Add("SetNewSites"); }
  void ApplyServiceLock(const config::Config&) override { calls.Add("ApplyServiceLock"); }
  void ApplyWebFilter(const Context&) override { calls.Add("ApplyWebFilter"); }
  void BaselineHosts() override { calls.Add("BaselineHosts"); }
  Status ApplyEgress(const Context&) override { return Step("ApplyEgress"); }
  void ApplyUpstream(const Context&) override { calls.Add("ApplyUpstream"); }
  Status ApplyPaths() override { return Step("ApplyPaths"); }
  Status ApplyApps(const Context&) override { return Step("ApplyApps"); }
  void ReconfigureBrowserLock() override { calls.Add("ReconfigureBrowserLock"); }
  Status ApplyExtensions() override { return Step("ApplyExtensions"); }
  Status ApplyPageFilter() override { return Step("ApplyPageFilter"); }
  Status ApplyBrowserPolicy() override { return Step("ApplyBrowserPolicy"); }

  Calls calls;
  std::map<std::string, GroupRules> groupRules;
  std::function<Result<filter::Loaded>(const config::Config&)> loadBundles;
  std::function<void()> onResetWatcher;
  std::vector<std::string> failing;  // feature steps that fail
  std::optional<config::Config> lastGood;
  std::optional<config::Config> watcherCurrent;
  bool elevated = true;
  bool partnerReleased = false;

 private:
  Status Step(const std::string& name) {
    calls.Add(name);
    if (std::ranges::find(failing, name) != failing.end()) return Fail(Errorf("{} failed", name));
    return Ok();
  }

  platform::ScopedMachine machine_;
  std::string dir_;
  std::string path_;
  std::mutex applyMu_;
  std::mutex mu_;
  config::Config cfg_;
  std::shared_ptr<filter::Engine> filt_;
  std::shared_ptr<Policy> handler_;
};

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
// a measurement).
inline bool WaitFor(const std::function<bool()>& pred) {
  for (int i = 0; i < 2000; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return pred();
}

}  // namespace brisel::engineloop::testing
