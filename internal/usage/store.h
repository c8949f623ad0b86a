// The per-user usage database (usage.db in the account's local application
// data): hour buckets of foreground milliseconds and switches per program
// or site, days folded from old hours, and each program's display name. The
// interface's tracker writes it; the engine's usage report reads it.
// Thread safety: a Store may be used from several threads; its one
// connection is taken under a lock.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/duration.h"
#include "internal/base/error.h"
#include "internal/base/time.h"

namespace brisel::store::sqlite {
class Conn;
}

namespace brisel::usage {

inline constexpr ErrorKind ErrNoDatabase{"no usage database yet"};

struct Key {
  Time Hour;  // a whole UTC hour
  std::string Kind;
  std::string Name;
};
struct Bucket {
  int64_t Millis = 0;
  int64_t Switches = 0;
};
struct Entry {
  Key K;
  Bucket B;
};
struct AppInfo {
  std::string exe, name, path;
};
struct AppUsage {
  std::string exe, name, path;
  int64_t millis = 0, switches = 0;
  friend bool operator==(const AppUsage&, const AppUsage&) = default;
};
// One program's or site's time over a period (named apart from the method
// Total); display is the program's
// stored name (the name itself for sites or unnamed programs).
struct NamedTotal {
  std::string name, display, path;
  int64_t millis = 0, switches = 0;
  friend bool operator==(const NamedTotal&, const NamedTotal&) = default;
};
struct Summary {
  int64_t Millis = 0, Switches = 0, Apps = 0;
  friend bool operator==(const Summary&, const Summary&) = default;
};
struct HourBucket {
  Time hour;
  int64_t millis = 0, switches = 0;
};
struct Point {
  Time from;
  int64_t millis = 0, switches = 0;
};
inline constexpr std::string_view kApp = "app", kSite = "site";

// usage.db under "Brisel" in the current user's local application data.
// Error: "locating the local application data directory: ...".
[[nodiscard]] Result<std::string> DefaultPath();

class Store {
 public:
  // Read-only: a missing file fails with ErrNoDatabase ("...: <path>") and
  // nothing is created. Read-write: creates the folder, file and schema.
  [[nodiscard]] static Result<std::unique_ptr<Store>> Open(const std::string& path, bool read_only);
  ~Store();

  [[nodiscard]] Status Add(const Context& ctx, const std::vector<Entry>& entries);
  [[nodiscard]] Status SeeApps(const Context& ctx, const std::vector<AppInfo>& apps, Time seen);
  // Programs' totals over whole hours from the hour of from to the end of
  // the hour of to (folded days included), most time first.
  [[nodiscard]] Result<std::vector<AppUsage>> Apps(const Context& ctx, Time from, Time to);

  // --- Periods (store_period.cpp): hours in [from, to) and folded days
  // whose local date is in [date of from, date of to).
  // Each name's time, most first (then by name); names with no time left out.
  [[nodiscard]] Result<std::vector<NamedTotal>> Totals(const Context& ctx, std::string_view kind, Time from, Time to);
  // Summed time and switches, and how many names had time.
  [[nodiscard]] Result<Summary> PeriodSummary(const Context& ctx, std::string_view kind, Time from, Time to);
  // One point per step ("hour", "month", else a day) from from up to to,
  // zero where nothing was measured; a folded day lands on the point that
  // holds its midnight.
  [[nodiscard]] Result<std::vector<Point>> Series(const Context& ctx, std::string_view kind, Time from, Time to,
                                                  std::string_view step);
  // Programs per hour from the hour of from to the hour of to, both
  // included, from the hourly rows alone.
  [[nodiscard]] Result<std::vector<HourBucket>> Hourly(const Context& ctx, Time from, Time to);
  [[nodiscard]] Result<Summary> Summarise(const Context& ctx, Time from, Time to);
  [[nodiscard]] Result<Duration> Total(const Context& ctx, Time from, Time to);

  // --- Keeping (store_prune.cpp).
  // Folds hours older than 31 days into days when keep is longer than
  // that, then removes what is older than keep (7 days when not above 0).
  // Gives the rows removed.
  [[nodiscard]] Result<int64_t> Prune(const Context& ctx, Duration keep, Time now = Time::Now());
  // Removes every row of the three tables.
  [[nodiscard]] Status Clear(const Context& ctx);
  // The first and last hour with time (zero instants when none).
  [[nodiscard]] Result<std::pair<Time, Time>> Span(const Context& ctx);
  // The file with its -wal and -shm companions; missing files count 0.
  int64_t SizeBytes() const;
  const std::string& Path() const { return path_; }
  [[nodiscard]] Status Close();

 private:
  Store() = default;
  [[nodiscard]] Status migrate();
  [[nodiscard]] Status rollUp(Time cut);
  // Runs fn on the open connection under the lock, limited by ctx.
  template <class F>
  auto withDb(const Context& ctx, F fn) -> decltype(fn(std::declval<store::sqlite::Conn&>()));
  // The period's rows of a kind as one SELECT of (name, millis, switches,
  // at, day), and its parameters bound from ?1 to ?5.
  std::string periodRows() const;
  std::string path_;
  bool ro_ = false;
  bool daily_ = false;
  std::mutex mu_;
  std::unique_ptr<store::sqlite::Conn> db_;  // under mu_
};

}  // namespace brisel::usage
