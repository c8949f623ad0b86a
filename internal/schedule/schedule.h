// Schedule tables: for a blocklist group, whether its lists are in force at a
// moment and when that next changes. An entry ties a group to weekly windows
// (in which it blocks, or in which it is allowed) and to one-off spans (in
// which it always blocks). Times are judged on the machine's local clock.
// Thread safety: a Table is immutable once built and safe for concurrent use;
// Blocking allocates nothing and takes no lock. The other types are values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/time.h"
#include "internal/schedule/zone.h"

namespace brisel::schedule {

// Minutes since local midnight, 0 to 1440 inclusive; 1440 is the end of the
// day and reads 24:00.
struct Clock {
  int minutes = 0;

  constexpr Clock() = default;
  constexpr Clock(int m) : minutes(m) {}  // NOLINT: a count of minutes
  // "{:02}:{:02}" of hours and minutes: 1440 gives "24:00".
  std::string String() const;
  friend constexpr auto operator<=>(Clock, Clock) = default;
};

// A schedule mode: "block_during" (blocks inside the windows) or
// "allow_during" (allowed inside the windows, blocks outside them).
using Mode = std::string;
inline constexpr std::string_view kBlockDuring = "block_during";
inline constexpr std::string_view kAllowDuring = "allow_during";

// Trims and lowers text; accepts the two modes. Error: "unknown schedule
// mode {:?}: want block_during or allow_during" quoting the text as passed.
[[nodiscard]] Result<Mode> ParseMode(std::string_view text);

// Parses "HH:MM" (7:5 reads 07:05; 24:00 is 1440). Errors quote the trimmed
// text: "time {:?} must be in HH:MM form", "time {:?} has an invalid hour",
// "time {:?} has an invalid minute", "time {:?} is past the end of the day".
[[nodiscard]] Result<Clock> ParseClock(std::string_view text);

// Hour times 60 plus minute of t on the local clock; seconds are ignored.
Clock ClockAt(Time t);

// One weekly window.
struct Window {
  std::vector<int> Days;  // weekdays, 0 Sunday .. 6 Saturday; empty: every day
  Clock Start;
  Clock End;

  // Start after End: runs from Start on a listed day to End the next day.
  bool Overnight() const { return Start > End; }
  // Whether the local time t lies inside the window. Start equal to End
  // covers each listed day whole; the morning part of an overnight window
  // belongs to the previous day's listing.
  bool Contains(Time t) const;
  // The same for a local minute of the day and weekday already computed.
  bool ContainsAt(int minute, int weekday) const;
  // "Mon,Tue 09:00-17:00" or "every day 22:00-06:00".
  std::string String() const;
};

// A one-off period holding the instants from From up to, not including, To.
struct Span {
  Time From;
  Time To;

  bool Contains(Time t) const { return !t.Before(From) && t.Before(To); }
  friend bool operator==(const Span&, const Span&) = default;
};

// One schedule of a group.
struct Entry {
  std::string Group;  // a blocklist group id or a plan's "plan-<i>"
  schedule::Mode Mode;
  std::vector<Window> Windows;
  std::vector<Span> Spans;

  // A span containing t blocks whatever the mode; otherwise "allow_during"
  // blocks outside every window and any other mode inside some window.
  bool Blocking(Time t) const;
  // The first problem: "schedule has no group", "schedule for {:?}: <mode
  // error>", "schedule for {:?} has no windows", "schedule for {:?} span {}
  // ends before it starts", "schedule for {:?} window {} is outside the day",
  // "schedule for {:?} window {} has an invalid weekday".
  [[nodiscard]] Status Validate() const;
};

// The entries of every scheduled group, keyed by group. Built once by
// NewTable and never changed; the engine swaps whole tables.
class Table {
 public:
  // An empty table: every group blocks.
  Table() = default;

  // Whether the group's lists are in force at t: true for a group without
  // entries, else true when any of the group's entries blocks at t.
  // Allocation-free and lock-free.
  bool Blocking(std::string_view group, Time t) const;
  // The groups that have entries, sorted ascending.
  std::vector<std::string> Groups() const;
  // The number of groups that have entries.
  int Len() const { return static_cast<int>(groups_.size()); }
  // Whether the group has at least one entry.
  bool Scheduled(std::string_view group) const { return Find(group) != nullptr; }
  // One line per entry, groups in the order of Groups, entries in their
  // order: "{:<10} {:<13} {:<11} {}" of group, mode, "BLOCKED now" or "allowed
  // now", and the windows joined by "; ".
  std::vector<std::string> Describe(Time t) const;
  // The first whole minute after t (at most 1440 minutes on) at which the
  // group's state differs from its state at t; none for a group without
  // entries or whose state does not change within that day.
  std::optional<Time> NextChange(std::string_view group, Time t) const;

 private:
  friend Table NewTable(std::vector<Entry> entries);
  struct Compiled {
    Entry entry;
    bool allow = false;  // mode is exactly "allow_during"
  };
  struct Group {
    std::string name;
    std::vector<Compiled> entries;
  };
  // One slot of the open-addressing index over groups_.
  struct Slot {
    uint32_t hash = 0;
    int32_t index = -1;  // into groups_; -1 is an empty slot
  };
  const Group* Find(std::string_view group) const;
  bool GroupBlocking(const Group& g, Time t) const;
  void BuildIndex();

  std::vector<Group> groups_;  // sorted by name
  std::vector<Slot> slots_;    // size a power of two, at most half full
  ZoneCache zone_;             // local offset around recent queries
};

// Groups the entries by Group, keeping their order within a group. Does not
// validate: an entry is judged as it is.
Table NewTable(std::vector<Entry> entries);

// The same questions of a table that may be missing (null): a missing table
// blocks every group, has no groups and never changes.
bool Blocking(const Table* table, std::string_view group, Time t);
std::vector<std::string> Groups(const Table* table);
// False for a missing table.
bool Scheduled(const Table* table, std::string_view group);
int Len(const Table* table);
std::optional<Time> NextChange(const Table* table, std::string_view group, Time t);

}  // namespace brisel::schedule
