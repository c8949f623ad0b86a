#include "internal/usage/accountant.h"

#include <algorithm>
#include <utility>

#include "internal/usage/names.h"

namespace brisel::usage {

Accountant::Accountant(Duration interval)
    : interval_(interval > Duration{} ? interval : kDefaultSampleEvery) {}

void Accountant::Observe(const Sample& in) {
  Sample s = in;
  s.Exe = NormalizeExe(s.Exe);
  const bool hadPrev = std::exchange(havePrev_, true);
  Sample prev = std::exchange(prev_, s);
  if (hadPrev) {
    const bool mono = !prev.Mono.IsZero() && !s.Mono.IsZero();
    const Duration gap = mono ? s.Mono - prev.Mono : s.At - prev.At;
    if (gap > Duration{} && gap <= interval_ * kCreditedIntervals && prev.Active && !prev.Exe.empty()) {
      // The stretch's length is the measured gap; only its hours follow
      // the wall clock.
      credit(kApp, prev.Exe, prev.At, prev.At + gap);
      lastCounted_ = prev.Exe;
      if (!prev.Site.empty()) {
        credit(kSite, prev.Site, prev.At, prev.At + gap);
        lastSite_ = prev.Site;
      }
    }
  }
  noteSwitch(s);
}

// A site counts again only after a different site: programs without a site
// in between leave lastSite_ alone.
void Accountant::noteSwitch(const Sample& s) {
  if (!s.Active) return;
  const Time hour = s.At.Truncate(Hour);
  if (!s.Site.empty() && s.Site != lastSite_) {
    bucket(hour, kSite, s.Site).Switches++;
    lastSite_ = s.Site;
  }
  if (!s.Exe.empty() && s.Exe != lastCounted_) {
    bucket(hour, kApp, s.Exe).Switches++;
    lastCounted_ = s.Exe;
  }
}

// Cuts the stretch at each whole UTC hour so each hour gets its own share.
void Accountant::credit(std::string_view kind, const std::string& name, Time from, Time to) {
  while (from < to) {
    const Time hour = from.Truncate(Hour);
    const Time end = std::min(to, hour + Hour);
    bucket(hour, kind, name).Millis += (end - from) / Millisecond;
    from = end;
  }
}

Bucket& Accountant::bucket(Time hour, std::string_view kind, const std::string& name) {
  return buckets_[{hour, std::string(kind), name}];
}

std::vector<Entry> Accountant::Take() {
  std::vector<Entry> out;
  out.reserve(buckets_.size());
  for (auto& [k, b] : buckets_) out.push_back(Entry{Key{std::get<0>(k), std::get<1>(k), std::get<2>(k)}, b});
  buckets_.clear();
  return out;
}

}  // namespace brisel::usage
