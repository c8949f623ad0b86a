// The day's record of time used on programs and websites that have a daily
// limit (limits.json beside the settings file), and the state of each limit
// that the record and the rules give. The daily-limit loop owns a Counter
// and feeds it samples; the session helpers and the interface read the file.
// The only input and output is that one file; nothing is global.
// Thread safety: a Counter belongs to one thread; the functions are pure
// apart from Read and Write, and the write-then-rename keeps each read whole.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/time.h"
#include "internal/config/limits.h"
#include "internal/usage/sample.h"

namespace brisel::limits {

inline constexpr std::string_view kSitePrefix = "site:";
// The stream of a session's websites: the session number with this bit set.
inline constexpr uint32_t kSiteStream = 0x80000000u;
// The longest interval one pair of samples can credit.
inline constexpr Duration kMaxGap = Second * 15;

// The state of one limit at one moment.
struct Status {
  std::string Key;
  std::string Exe;
  std::string Site;
  std::string Name;
  int64_t Allowance = 0;  // seconds
  int64_t Used = 0;       // seconds, rounded down
  int64_t Left = 0;       // seconds, never below 0; 0 when unlimited
  bool Out = false;
  bool Unlimited = false;

  friend bool operator==(const Status&, const Status&) = default;
};

// One day's record, the JSON object of limits.json.
struct Ledger {
  std::string Day;                      // "day": local date YYYY-MM-DD
  std::map<std::string, int64_t> Used;  // "used_ms": milliseconds per limit key
  std::map<std::string, bool> Ended;    // "ended": keys already handled today
  Time Measuring;                       // "measuring": the latest sample's time
  std::vector<std::string> Blocked;     // "blocked": used-up sites, rules' order

  // Starts a new, empty day when t's local date is later than Day (or Day is
  // empty); gives whether it did. A clock set back never rolls back.
  bool Roll(Time t);
  // One Status per rule, in the rules' order, judged on Day's weekday.
  std::vector<Status> Statuses(const std::vector<config::TimeLimit>& rules, Time now) const;
  // The time recorded for the key; zero when there is none.
  Duration UsedBy(std::string_view key) const;
  // The keys of the rules whose allowance is used up at now, in rule order.
  std::vector<std::string> Out(const std::vector<config::TimeLimit>& rules, Time now) const;
  // The weekday (0 = Sunday) that sets today's allowance: Day's, else now's.
  int weekday(Time now) const;

  friend bool operator==(const Ledger&, const Ledger&) = default;
};

Json ToJSON(const Status& s);
Json ToJSON(const Ledger& l);
[[nodiscard]] brisel::Status FromJSON(const Json& j, Ledger* out);

// The accumulator of the daily-limit loop.
struct Counter {
  Ledger ledger;
  std::set<std::string> limited;  // the keys in force; only they are credited
  std::map<uint32_t, usage::Sample> prev;

  // Takes stream k's sample s and credits the interval since the stream's
  // previous sample to that sample's key (at most kMaxGap, never before
  // local midnight of s's day).
  void Add(uint32_t k, const usage::Sample& s);
  // Drops stream k's previous sample: its next sample credits nothing.
  void Forget(uint32_t k) { prev.erase(k); }
};

// The local date of t, YYYY-MM-DD, and local midnight of that date.
std::string dayOf(Time t);
Time midnightOf(Time t);

// The kind of a ledger that cannot be read as one.
inline constexpr ErrorKind ErrLedgerDamaged{"the time limits ledger is damaged"};

// Reads limits.json in dir (a base::RecordFile: at most the settings' size
// bound, a regular file only): a missing file is an empty ledger; a damaged
// one "the time limits ledger is damaged: ..." (ErrLedgerDamaged).
[[nodiscard]] Result<Ledger> Read(const std::string& dir);
// A damaged limits.json renamed to "limits.json.damaged", so that the day
// starting afresh keeps it for a person to look at; that name.
[[nodiscard]] Result<std::string> MoveAside(const std::string& dir);
// Like Read, but also gives the empty ledger beside an error.
Ledger ReadOrEmpty(const std::string& dir, Error* err);
// Replaces limits.json in dir whole, atomically under its lock.
[[nodiscard]] brisel::Status Write(const std::string& dir, const Ledger& l);

}  // namespace brisel::limits
