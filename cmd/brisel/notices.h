// The wording of every notice the interface's watchers raise, and the small
// state the DNS watcher keeps, as pure functions a table of cases can test.
// Thread safety: pure functions; a DnsWatch belongs to one task.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "internal/base/duration.h"
#include "internal/base/time.h"
#include "internal/browserlock/sweeper.h"
#include "internal/config/focus.h"
#include "internal/limits/limits.h"
#include "internal/messages/messages.h"

namespace brisel::ui {

struct Notice {
  std::string title, body;
  friend bool operator==(const Notice&, const Notice&) = default;
};
// A once-only notice and the key the notices-sent record keeps for it.
struct KeyedNotice {
  std::string key;
  Notice notice;
  friend bool operator==(const KeyedNotice&, const KeyedNotice&) = default;
};

// Whole minutes rounded to the nearest, half a minute up: "1 minute",
// "25 minutes", "1 h 30 min", "2 h".
std::string RoughMinutes(Duration d);

// The notice for one time limit on the day `today` (YYYY-MM-DD): used up,
// or at most five minutes left; nothing otherwise.
std::optional<KeyedNotice> LimitNotice(std::string_view today, const limits::Status& s);

// The focus session and its phase at one moment.
struct FocusMoment {
  config::FocusSession session;
  std::optional<config::FocusPhase> phase;
  Time now;
};
FocusMoment FocusMomentOf(const config::FocusSession& s, Time now);
// The notice for the step from prev to next: a block or break begins, or
// the session ran to its end; nothing otherwise.
std::optional<Notice> FocusNotice(const FocusMoment& prev, const FocusMoment& next);

// The tray's focus line; nothing when no session runs.
std::optional<std::string> FocusStatus(Time now, const config::FocusSession& s);

// A browser the browser lock closed.
Notice StoppedNotice(const browserlock::Stopped& s);

// The new-version notice, keyed by the version.
KeyedNotice UpdateNotice(std::string_view version);
// An urgent message's notice, keyed by its id; nothing for other levels.
std::optional<KeyedNotice> UrgentNotice(const messages::Message& m);

inline constexpr std::string_view kDnsLostTitle = "Brisel is not filtering";
inline constexpr std::string_view kDnsBackTitle = "Brisel is filtering again";

// Whether Windows asks this machine's resolver: the warning after two looks
// in a row that find it does not, once per loss, and the all-clear only
// after a warning.
class DnsWatch {
 public:
  // One look: whether the engine manages DNS and whether an adapter points
  // at the resolver.
  std::optional<Notice> Look(bool apply, bool pointed);

 private:
  int misses_ = 0;
  bool warned_ = false;
};

}  // namespace brisel::ui
