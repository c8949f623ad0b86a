// The daily-limit loop: every 10 s, and whenever a session helper reports,
// it keeps one session-watch helper running in each signed-in session,
// credits the programs and sites in front to the day's ledger, and when a
// limit is used up ends the program and blocks its launch, or blocks the
// site through the DNS filter, until local midnight. The ledger is written
// to limits.json beside the settings file at every tick.
// Thread safety: the loop's own task alone touches the counter and the
// helpers; one reader thread per helper decodes lines and hands samples
// over through a queue of 64, and a full queue holds the reader back.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/duration.h"
#include "internal/base/error.h"
#include "internal/base/time.h"
#include "internal/config/config.h"
#include "internal/limits/limits.h"

namespace brisel::svc {

class DailyLimitsWatch;

inline constexpr Duration kLimitsEvery = Second * 10;
// A session's helper is started again no sooner than this after the last
// try, measured on the monotonic clock: a wall clock set back must not hold
// a dead helper back.
inline constexpr Duration kHelperRestart = Second * 30;
inline constexpr size_t kSampleQueue = 64;

// One running helper as the loop sees it.
class LimitWatch {
 public:
  virtual ~LimitWatch() = default;
  // Releases the handles of a helper that has ended.
  virtual void Close() = 0;
  // The helper's output, a stream of JSON lines.
  virtual int Lines() = 0;
  // Ends the helper; its output then ends too.
  virtual void Stop() = 0;
};

// How sessions are listed, watched and programs ended.
struct LimitHost {
  std::function<Result<std::vector<uint32_t>>()> active;
  std::function<Result<std::shared_ptr<LimitWatch>>(uint32_t session, Duration idle)> start;
  std::function<std::pair<int, Status>(const std::string& exe)> end;
};

// The host of a service: the engine's own executable as the session watch.
LimitHost serviceLimitHost(const std::string& folder);

// The used-up limit keys of rules at now, in the rules' order.
std::vector<std::string> outKeys(const limits::Ledger& l, const std::vector<config::TimeLimit>& rules, Time now);
// The key of the site rule covering host: the longest site, the first on a
// tie; empty when none covers it.
std::string siteKeyFor(const std::vector<config::TimeLimit>& rules, std::string_view host);
// The limit rules of an enforced view; none while limits are off.
std::vector<config::TimeLimit> limitRulesOf(const config::Config& enforced);

class LimitsLoop {
 public:
  // Counts against the view w gives and hands its findings to w; ticks
  // every `every`, at the times `clock` gives (the engine's is the loops'
  // clock); starts a session's helper again `restart` after the last try.
  LimitsLoop(DailyLimitsWatch& w, LimitHost host, std::string dir, const Clock& clock, Duration every = kLimitsEvery,
             Duration restart = kHelperRestart);
  ~LimitsLoop();
  // Runs until ctx ends; then writes the ledger and stops every helper.
  void Run(const Context& ctx);

 private:
  struct Sample {
    uint32_t session = 0;
    LimitWatch* from = nullptr;
    usage::Sample s;
    std::string site;
    bool gone = false;
  };
  void tick(const Context& ctx);
  void take(const Sample& s);
  usage::Sample siteSample(const Sample& s) const;
  void keepHelpers(const Context& ctx, const config::Config& c);
  void read(const Context& ctx, uint32_t session, std::shared_ptr<LimitWatch> w);
  void stopAll();
  void forget(uint32_t session);
  void endOut(const std::vector<std::string>& out);
  // The reader's side of the queue: false when ctx ended while it was full.
  bool queue(const Context& ctx, Sample s);

  DailyLimitsWatch& w_;
  LimitHost host_;
  std::string dir_;
  const Clock& clock_;
  const Duration every_;
  const Duration restart_;
  limits::Counter counter_;
  std::map<uint32_t, std::shared_ptr<LimitWatch>> helpers_;
  std::map<uint32_t, std::chrono::steady_clock::time_point> started_;  // the last try per session
  std::set<std::string> refused_;  // programs that may never be ended, logged once
  struct Reader {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<Reader> readers_;
  // Joins the reader threads that have finished.
  void joinFinished();

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Sample> samples_;  // under mu_
};

}  // namespace brisel::svc
