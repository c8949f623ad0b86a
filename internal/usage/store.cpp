#include "internal/usage/store.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include <map>

#include "internal/base/file.h"
#include "internal/layout/layout.h"
#include "internal/platform/folders.h"
#include "internal/store/sqlite.h"
#include "internal/usage/store_internal.h"

namespace brisel::usage {
namespace {

constexpr const char* kSchema = R"(
CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS usage (hour INTEGER NOT NULL, kind TEXT NOT NULL, name TEXT NOT NULL,
  millis INTEGER NOT NULL DEFAULT 0, switches INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (hour, kind, name)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS usage_daily (day TEXT NOT NULL, kind TEXT NOT NULL, name TEXT NOT NULL,
  millis INTEGER NOT NULL DEFAULT 0, switches INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (day, kind, name)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS apps (exe TEXT PRIMARY KEY, name TEXT NOT NULL DEFAULT '',
  path TEXT NOT NULL DEFAULT '', seen INTEGER NOT NULL DEFAULT 0);
CREATE INDEX IF NOT EXISTS usage_hour ON usage(hour);
)";

bool exists(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

// Runs body inside one transaction; any failure rolls the whole of it back.
Status inTransaction(store::sqlite::Conn& db, std::string_view what, const std::function<Status()>& body) {
  if (auto st = db.Exec("BEGIN IMMEDIATE"); !st) return Fail(Error::Wrap(fmt::format("starting the {}", what), st.error()));
  auto st = body();
  if (st) st = db.Exec("COMMIT");
  if (!st) (void)db.Exec("ROLLBACK");
  return st;
}

}  // namespace

Result<std::string> DefaultPath() {
  auto dir = platform::KnownFolderPath(platform::KnownFolder::kLocalAppData, "Brisel");
  if (!dir) return Fail(Error::Wrap("locating the local application data directory", dir.error()));
  return layout::PathIn(*dir, layout::File::kUsageDatabase);
}

Result<std::unique_ptr<Store>> Store::Open(const std::string& path, bool read_only) {
  if (path.empty()) return Fail(Error("usage: Path is required"));
  if (read_only && !exists(path)) return Fail(Error(ErrNoDatabase, fmt::format("{}: {}", ErrNoDatabase.text, path)));
  if (!read_only) {
    if (auto st = MakeDirs(std::string(DirName(path))); !st) {
      return Fail(Error::Wrap("creating the usage directory", st.error()));
    }
  }
  // The path is percent-encoded so that a '?', '#' or '%' in a folder name
  // can never add connection parameters of its own.
  auto conn = store::sqlite::Conn::Open(store::sqlite::FileURI(path, read_only ? "mode=ro" : ""),
                                        {.read_only = read_only});
  if (!conn) return Fail(Error::Wrap("opening the usage database", conn.error()));
  std::unique_ptr<Store> s(new Store());
  s->path_ = path;
  s->ro_ = read_only;
  s->db_ = *std::move(conn);
  const char* pragmas = read_only ? "PRAGMA busy_timeout=5000; PRAGMA query_only=ON;"
                                  : "PRAGMA busy_timeout=5000; PRAGMA journal_mode=WAL; "
                                    "PRAGMA synchronous=NORMAL; PRAGMA auto_vacuum=INCREMENTAL;";
  if (auto st = s->db_->Exec(pragmas); !st) return Fail(Error::Wrap("opening the usage database", st.error()));
  if (!read_only) {
    if (auto st = s->migrate(); !st) return Fail(st.error());
  }
  auto q = s->db_->Prepare("SELECT 1 FROM sqlite_master WHERE type='table' AND name='usage_daily'");
  if (q) {
    auto row = (*q)->Step();
    s->daily_ = row && *row;
  }
  return s;
}

Store::~Store() { (void)Close(); }

Status Store::migrate() {
  if (auto st = db_->Exec(kSchema); !st) return Fail(Error::Wrap("creating the usage schema", st.error()));
  auto st = db_->Exec("INSERT INTO meta(key, value) VALUES('schema', '1') "
                      "ON CONFLICT(key) DO UPDATE SET value=excluded.value");
  if (!st) return Fail(Error::Wrap("recording the usage schema version", st.error()));
  return Ok();
}

Status Store::Close() {
  std::lock_guard lock(mu_);
  if (!db_) return Ok();
  auto st = db_->Close();
  db_.reset();
  return st;
}

Status Store::Add(const Context& ctx, const std::vector<Entry>& entries) {
  if (ro_) return Fail(kReadOnly);
  if (entries.empty()) return Ok();
  std::lock_guard lock(mu_);
  db_->Limit(&ctx, Time{});
  auto st = inTransaction(*db_, "usage transaction", [&]() -> Status {
    for (const auto& e : entries) {
      auto q = db_->Prepare(
          "INSERT INTO usage(hour, kind, name, millis, switches) VALUES(?, ?, ?, ?, ?) "
          "ON CONFLICT(hour, kind, name) DO UPDATE SET millis = millis + excluded.millis, "
          "switches = switches + excluded.switches");
      if (!q) return Fail(Error::Wrap("preparing the usage insert", q.error()));
      auto r = (*q)->Bind(1, e.K.Hour.UnixSeconds()).Bind(2, e.K.Kind).Bind(3, e.K.Name)
                   .Bind(4, e.B.Millis).Bind(5, e.B.Switches).Run();
      if (!r) return Fail(Error::Wrap(fmt::format("writing usage for {:?}", e.K.Name), r.error()));
    }
    return Ok();
  });
  db_->Unlimit();
  return st;
}

Status Store::SeeApps(const Context& ctx, const std::vector<AppInfo>& apps, Time seen) {
  if (ro_ || apps.empty()) return Ok();
  std::lock_guard lock(mu_);
  db_->Limit(&ctx, Time{});
  auto st = inTransaction(*db_, "app-name transaction", [&]() -> Status {
    for (const auto& a : apps) {
      if (a.exe.empty()) continue;
      auto q = db_->Prepare(
          "INSERT INTO apps(exe, name, path, seen) VALUES(?, ?, ?, ?) ON CONFLICT(exe) DO UPDATE SET "
          "name = CASE WHEN excluded.name <> '' THEN excluded.name ELSE name END, "
          "path = CASE WHEN excluded.path <> '' THEN excluded.path ELSE path END, seen = excluded.seen");
      if (!q) return Fail(Error::Wrap("preparing the app-name insert", q.error()));
      auto r = (*q)->Bind(1, a.exe).Bind(2, a.name).Bind(3, a.path).Bind(4, seen.UnixSeconds()).Run();
      if (!r) return Fail(Error::Wrap(fmt::format("recording the name of {:?}", a.exe), r.error()));
    }
    return Ok();
  });
  db_->Unlimit();
  return st;
}

Result<std::vector<AppUsage>> Store::Apps(const Context& ctx, Time from, Time to) {
  auto totals = Totals(ctx, kApp, hourOf(from), hourOf(to) + Hour);
  if (!totals) return Fail(totals.error());
  std::vector<AppUsage> out;
  for (auto& t : *totals) out.push_back(AppUsage{t.name, t.display, t.path, t.millis, t.switches});
  return out;
}

Result<std::pair<Time, Time>> Store::Span(const Context& ctx) {
  std::lock_guard lock(mu_);
  if (!db_) return Fail(Error("usage: the database is closed"));
  db_->Limit(&ctx, Time{});
  std::pair<Time, Time> span;
  auto q = db_->Prepare("SELECT MIN(hour), MAX(hour) FROM usage WHERE millis > 0");
  auto row = q ? (*q)->Step() : Result<bool>(Fail(q.error()));
  if (!row) {
    db_->Unlimit();
    return Fail(Error::Wrap("reading the usage span", row.error()));
  }
  if (*row && !(*q)->IsNull(0)) span = {Time::Unix((*q)->Int(0)), Time::Unix((*q)->Int(1))};
  if (daily_) {
    auto d = db_->Prepare("SELECT MIN(day) FROM usage_daily WHERE millis > 0");
    if (d) {
      auto r = (*d)->Step();
      if (r && *r && !(*d)->IsNull(0)) {
        if (auto t = Time::ParseDay((*d)->Text(0))) span.first = *t;
      }
    }
  }
  db_->Unlimit();
  return span;
}

int64_t Store::SizeBytes() const {
  int64_t total = 0;
  for (const char* suffix : {"", "-wal", "-shm"}) {
    struct stat st{};
    if (::stat((path_ + suffix).c_str(), &st) == 0) total += st.st_size;
  }
  return total;
}

}  // namespace brisel::usage
