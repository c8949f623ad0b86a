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
  // The first and last hour with time (zero instants when none).
  [[nodiscard]] Result<std::pair<Time, Time>> Span(const Context& ctx);
  // The file with its -wal and -shm companions; missing files count 0.
  int64_t SizeBytes() const;
  const std::string& Path() const { return path_; }
  [[nodiscard]] Status Close();

 private:
  Store() = default;
  [[nodiscard]] Status migrate();
  std::string path_;
  bool ro_ = false;
  bool daily_ = false;
  std::mutex mu_;
  std::unique_ptr<store::sqlite::Conn> db_;  // under mu_
};

}  // namespace brisel::usage
