// The accountant of the usage tracker: turns a stream of foreground samples
// into hour buckets of milliseconds and switches per program and per site,
// held in memory until the tracker writes them.
// Thread safety: none of its own; the tracker holds its lock around every
// call.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "internal/base/duration.h"
#include "internal/usage/sample.h"
#include "internal/usage/store.h"

namespace brisel::usage {

// The usual time between two samples.
inline constexpr Duration kDefaultSampleEvery = Second * 5;
// A gap longer than this many intervals (sleep, a stalled process) is not
// credited to anything.
inline constexpr int64_t kCreditedIntervals = 3;

class Accountant {
 public:
  // interval zero or less is kDefaultSampleEvery.
  explicit Accountant(Duration interval = Duration{});

  // Credits the stretch since the previous sample to what was in front
  // when it began, then counts a switch when s brings a new program or site.
  void Observe(const Sample& s);
  // Every bucket as entries, in no particular order; the accountant keeps none.
  std::vector<Entry> Take();
  size_t Pending() const { return buckets_.size(); }
  // Drops the previous sample, so the next one credits nothing: time is never
  // credited across a stretch that was not measured.
  void Forget() { havePrev_ = false; }

 private:
  void credit(std::string_view kind, const std::string& name, Time from, Time to);
  void noteSwitch(const Sample& s);
  Bucket& bucket(Time hour, std::string_view kind, const std::string& name);

  Duration interval_;
  Sample prev_;
  bool havePrev_ = false;
  std::string lastCounted_, lastSite_;
  std::map<std::tuple<Time, std::string, std::string>, Bucket> buckets_;
};

}  // namespace brisel::usage
