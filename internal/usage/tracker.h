// The usage tracker: the loop of the interface program that samples every
// few seconds which program, and in a browser which website, is in front,
// credits the time through its Accountant, writes the buckets and the
// programs' names to the usage database every half minute, prunes it to the
// retention every hour, and writes what is left when it stops.
// Thread safety: Configure, Enabled and Clear may be called from any thread
// while Run runs on its own; the main lock is never held while the probe reads a
// version resource, a site question waits or the database is written.
#pragma once

#include <condition_variable>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "internal/base/context.h"
#include "internal/base/duration.h"
#include "internal/base/time.h"
#include "internal/usage/accountant.h"
#include "internal/usage/probe.h"
#include "internal/usage/store.h"

namespace brisel::usage {

inline constexpr Duration kDefaultWriteEvery = Second * 30;
inline constexpr Duration kDefaultPruneEvery = Hour;
inline constexpr Duration kDefaultRetention = Hour * 24 * 7;
// How long a sample waits for the address-bar task's answer.
inline constexpr Duration kSiteWait = Millisecond * 1500;

// What the loop does next, and the instant it is due.
enum class TickKind { Sample, Write, Prune };
struct Tick {
  TickKind kind;
  Time at;
  Duration mono{};  // the same instant on the monotonic clock; zero when none
};

// Where the loop's ticks come from: three tickers on the real clock, or a
// test's script.
class TickSource {
 public:
  virtual ~TickSource() = default;
  // Waits for the next tick; nullopt once ctx has ended.
  virtual std::optional<Tick> Next(const Context& ctx) = 0;
};
// Sample, write and prune tickers measured on the monotonic clock; a ticker
// that fell behind skips the ticks it missed.
std::unique_ptr<TickSource> RealTicks(Duration sample, Duration write, Duration prune);

// Zero or less takes the default: idle 180 s, sample 5 s, write 30 s, prune
// 1 h, retention 7 days, site wait kSiteWait.
struct TrackerOptions {
  bool enabled = false;
  bool sites = false;
  Duration idleAfter{}, sampleEvery{}, writeEvery{}, pruneEvery{}, retention{};
  Duration siteWait{};
};

class Tracker {
 public:
  // store outlives the tracker; clock gives the instants of writes and prunes.
  Tracker(Store& store, const TrackerOptions& o, const Clock& clock = Clock::Real());

  // Switching off forgets the previous sample, so nothing is credited across
  // the stretch that was not measured. Zero or less leaves idle and
  // retention as they are.
  void Configure(bool enabled, bool sites, Duration idle_after, Duration retention);
  bool Enabled() const;
  // Empties the database and drops what is not written yet, the previous
  // sample included, so no time from before the clear comes back with the
  // next write.
  [[nodiscard]] Status Clear(const Context& ctx);

  // Prunes, then samples, writes and prunes as ticks (RealTicks when null)
  // come, until ctx ends or the ticks run out; then writes a last time.
  void Run(const Context& ctx, TickSource* ticks = nullptr);

 private:
  struct SiteAsk {
    uint64_t hwnd = 0;
    std::promise<std::string> reply;
  };
  void sample(const Tick& t);
  void noteName(const Sample& s);
  void flush(const Context& ctx);
  void prune(const Context& ctx);
  std::string siteOf(uint64_t hwnd);
  void readSites(const Context& ctx);
  std::shared_ptr<SiteAsk> nextAsk(const Context& ctx);

  Store& store_;
  const Clock& clock_;
  Probe probe_;
  Duration sampleEvery_, writeEvery_, pruneEvery_, siteWait_;

  // Held by a write from its taking of the buckets to their writing, and by
  // a clear, so a clear never falls between the two.
  std::mutex writeMu_;
  mutable std::mutex mu_;
  bool enabled_, sites_;
  Duration retention_;
  Accountant acc_;
  std::map<std::string, AppInfo> pendingNames_;

  // The one question the address-bar task has not taken yet.
  std::mutex askMu_;
  std::condition_variable askCv_;
  std::shared_ptr<SiteAsk> ask_;
};

// A tracker on its own thread with its own read-write database, for the
// interface program: Start opens the database and starts the loop; Stop
// ends it, waits for the last write and closes the database.
class TrackerThread {
 public:
  [[nodiscard]] static Result<std::unique_ptr<TrackerThread>> Start(const std::string& db_path,
                                                                    const TrackerOptions& o);
  ~TrackerThread() { Stop(); }
  // Both valid for the life of this object; the store is closed (its
  // calls fail) once Stop has returned. The store is the one the tracker
  // writes, for the interface's own reads and clearing.
  Tracker& tracker() { return *tracker_; }
  Store& store() { return *store_; }
  // Until Stop is called.
  bool Running() const { return !ctx_.Done(); }
  // Ends the loop, waits for its last write and closes the database.
  // Idempotent; safe from several threads.
  void Stop();

 private:
  TrackerThread() = default;
  std::unique_ptr<Store> store_;
  std::unique_ptr<Tracker> tracker_;
  Context ctx_ = Context::WithCancel(Context::Background());
  std::mutex stopMu_;
  std::thread thread_;  // joined under stopMu_
};

}  // namespace brisel::usage
