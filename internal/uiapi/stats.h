// The interface's reads of the engine's statistics database, read-only
// through a store kept open between requests (a 5-second dashboard
// refresh would otherwise pay for opening the file each time), reopened
// when the file at the path changes and after a failed read: the
// dashboard's counts, chart and top lists; the activity list's newest rows;
// the blocked lookups the notice watcher polls (as a notify::Feed).
// Thread safety: safe for concurrent use; the kept stores are shared under
// a lock and each read takes a connection of its own from its store.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "internal/base/json.h"
#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/config/config.h"
#include "internal/notify/watcher.h"
#include "internal/store/store.h"
#include "internal/uiapi/api.h"

namespace brisel::uiapi {

// Lookups counted, and the share blocked in percent (0 when none).
struct Counts {
  uint64_t Total = 0;    // "total"
  uint64_t Blocked = 0;  // "blocked"
  uint64_t Allowed = 0;  // "allowed": all-time counts only
  double BlockRate = 0;  // "blockRate"
};
void to_json(Json& j, const Counts& c);
Counts countsOf(uint64_t total, uint64_t blocked, uint64_t allowed = 0);

// A name with its count.
struct Named {
  std::string Name;   // "name"
  int64_t Count = 0;  // "count"
  bool operator==(const Named&) const = default;
};
void to_json(Json& j, const Named& n);

// One hour of the chart.
struct Bucket {
  Time Hour;             // "hour"
  uint64_t Total = 0;    // "total"
  uint64_t Blocked = 0;  // "blocked"
};
void to_json(Json& j, const Bucket& b);

// The statistics part of the dashboard, filled in order up to the first
// failed read.
struct StatsView {
  Counts AllTime, Window, Prior;
  store::NotRecorded NotRecorded;
  std::vector<Named> TopBlocked, ByList;
  std::vector<Bucket> Activity;
  std::vector<std::string> Warnings;
};

// The sentence for lookups the statistics did not record, as "1204
// lookups were not recorded since 2026-12-18 05:02, so the statistics
// leave them out"; empty when every lookup was.
std::string notRecordedWords(const store::NotRecorded& n);

// Calls fn with the database open read-only (the kept store, or one opened
// now). Error: "opening the statistics database: <cause>", or fn's.
[[nodiscard]] Status withStore(const API& api, const std::function<Status(const store::Store&)>& fn);

// Opens the statistics database when statistics are on and this account
// may read it, and makes the screens' first reads on it once, so that a
// screen's first look finds the file open and its pages in place. For the
// program's start, on a thread of its own: a screen's read that comes
// meanwhile opens a connection of its own and waits for nothing (while the
// store, which opens at most four, has one left); the
// connection read ahead stays open for the reads after it.
void ReadStatisticsAhead(const API& api);

// The dashboard's statistics for the window under the settings; never
// fails: a failure adds its warning and keeps what was read before it.
StatsView readStats(const API& api, const Context& ctx, const config::Config& c, Duration window);

// The warning for a failed statistics read: the sentence about a private
// query log on a permission error when the log is private, else
// "statistics could not be read: <err>".
std::string statsUnreadable(const Error& err, const config::Config& c);

// The newest n rows of the query log (n clamped to 1..10,000, 0 gives 10).
[[nodiscard]] Result<std::vector<store::Entry>> RecentQueries(const API& api, const Context& ctx, int n);

// The blocked lookups strictly after since, oldest first, at most 200.
[[nodiscard]] Result<std::vector<notify::Event>> BlockedSince(const API& api, const Context& ctx, Time since);

// The notice group of a blocked lookup's list: "" for the person's own
// list and plans, "security" for the remote-tools and look-alike lists,
// the catalogue group of a catalogue list, else "custom".
std::string blockGroup(int64_t listID);

// The API as the blocked-site watcher's feed. The API must outlive it.
class NoticeFeed final : public notify::Feed {
 public:
  explicit NoticeFeed(const API& api) : api_(api) {}
  [[nodiscard]] Result<std::vector<notify::Event>> BlockedSince(const Context& ctx, Time since) override {
    return uiapi::BlockedSince(api_, ctx, since);
  }

 private:
  const API& api_;
};

}  // namespace brisel::uiapi
