// Which blocked lookups become desktop notices. The gate lets a notice
// through only for the categories the person chose, at most once per site
// (registrable domain) within the cooldown, never two within the quiet gap,
// and at most `burst` within the sliding window, so a page that fires fifty
// blocked lookups at once shows one notice, not fifty. A refusal records
// nothing: a site turned away by the quiet gap is announced at its next block.
// Thread safety: Gate is not safe for concurrent use (the watcher owns it
// and asks it from one task); Message is a pure function.
#pragma once

#include <deque>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "internal/base/duration.h"
#include "internal/base/time.h"

namespace brisel::notify {

// One blocked query as the feed delivers it.
struct Event {
  Time time;           // when the query was blocked
  std::string domain;  // the queried name
  std::string list;    // the blocklist that matched; may be empty
  std::string group;   // its group; empty for the person's own list and plans
};

// The gate's settings; a zero or negative value takes the default.
struct GateConfig {
  std::vector<std::string> groups;  // empty: the default groups
  Duration cooldown;                // per site, 60 s
  Duration window;                  // of the burst limit, 10 min
  Duration quiet;                   // between any two notices, 8 s
  int burst = 0;                    // notices within one window, 10
};

// The groups announced when the settings name none (ads, tracking and misc
// are left out: they fire all day on every page).
const std::vector<std::string>& DefaultGroups();

class Gate {
 public:
  explicit Gate(const GateConfig& cfg = {});

  // Whether a notice for e may be shown at now; a yes is recorded. Ages are
  // measured from now, not from the event's time, and are strict: a site
  // last announced exactly `cooldown` ago may be announced again.
  bool Allow(const Event& e, Time now);

 private:
  // Drops recent times that are `window` old and sites `cooldown` old.
  void forget(Time now);

  // Looks texts up by view, so a refusal allocates nothing.
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_set<std::string, Hash, std::equal_to<>> groups_;
  std::unordered_map<std::string, Time, Hash, std::equal_to<>> lastSeen_;
  Time lastAt_;  // zero before the first notice
  std::deque<Time> recent_;
  Duration cooldown_, window_, quiet_;
  int burst_;
  // The site key of a cleaned name; a page blocks the same name many times
  // in a row, so the last answer is kept.
  const std::string& keyOf(const std::string& name);

  std::string clean_, group_;  // scratch, kept to spare allocations
  std::string keyName_, key_;  // the last name keyed and its key
};

// The notice's title and body for e.
std::pair<std::string, std::string> Message(const Event& e);

}  // namespace brisel::notify
