// Keeping the usage store small: hours older than 31 days folded into
// whole local days, rows older than the retention removed, and clearing.
#include <fmt/format.h>

#include <map>
#include <tuple>

#include "internal/base/log.h"
#include "internal/usage/store.h"
#include "internal/usage/store_internal.h"

namespace brisel::usage {
namespace {

constexpr int kFoldAfterDays = 31;

// Local midnight of the date n days before t's.
Time daysBefore(Time t, int n) {
  const CivilTime c = t.LocalCivil();
  return Time::Local(c.year, c.month, c.day - n);
}

void reclaim(store::sqlite::Conn& db, std::string_view note) {
  if (auto st = db.Exec("PRAGMA incremental_vacuum"); !st) log::Debug(note, {{"err", st.error()}});
}

}  // namespace

Status Store::rollUp(Time cut) {
  // Called with the lock held and the connection limited.
  using Sums = std::map<std::tuple<std::string, std::string, std::string>, std::pair<int64_t, int64_t>>;
  if (auto st = db_->Exec("BEGIN IMMEDIATE"); !st) return Fail(Error::Wrap("folding usage into days", st.error()));
  auto body = [&]() -> Result<size_t> {
    auto q = db_->Prepare("SELECT hour, kind, name, millis, switches FROM usage WHERE hour < ?1");
    if (!q) return Fail(Error::Wrap("reading hours to fold into days", q.error()));
    (*q)->Bind(1, cut.UnixSeconds());
    Sums sums;
    for (;;) {
      auto row = (*q)->Step();
      if (!row) return Fail(Error::Wrap("reading an hour to fold", row.error()));
      if (!*row) break;
      auto& s = sums[{Time::Unix((*q)->Int(0)).Day(), std::string((*q)->Text(1)), std::string((*q)->Text(2))}];
      s.first += (*q)->Int(3);
      s.second += (*q)->Int(4);
    }
    for (const auto& [k, v] : sums) {
      auto up = db_->Prepare(
          "INSERT INTO usage_daily(day, kind, name, millis, switches) VALUES(?, ?, ?, ?, ?) "
          "ON CONFLICT(day, kind, name) DO UPDATE SET millis = millis + excluded.millis, "
          "switches = switches + excluded.switches");
      if (!up) return Fail(Error::Wrap("writing a folded day", up.error()));
      auto r = (*up)->Bind(1, std::get<0>(k)).Bind(2, std::get<1>(k)).Bind(3, std::get<2>(k))
                   .Bind(4, v.first).Bind(5, v.second).Run();
      if (!r) return Fail(Error::Wrap("writing a folded day", r.error()));
    }
    if (sums.empty()) return size_t{0};
    auto del = db_->Prepare("DELETE FROM usage WHERE hour < ?1");
    if (!del) return Fail(Error::Wrap("removing folded hours", del.error()));
    if (auto r = (*del)->Bind(1, cut.UnixSeconds()).Run(); !r) return Fail(Error::Wrap("removing folded hours", r.error()));
    return sums.size();
  };
  auto days = body();
  if (!days || *days == 0) {
    (void)db_->Exec("ROLLBACK");
    if (!days) return Fail(days.error());
    return Ok();
  }
  if (auto st = db_->Exec("COMMIT"); !st) {
    (void)db_->Exec("ROLLBACK");
    return Fail(Error::Wrap("folding usage into days", st.error()));
  }
  daily_ = true;
  log::Info("usage: folded old hours into days", {{"days", *days}, {"before", cut.Day()}});
  return Ok();
}

Result<int64_t> Store::Prune(const Context& ctx, Duration keep, Time now) {
  if (ro_) return Fail(kReadOnly);
  if (keep <= Duration()) keep = Hour * 24 * 7;
  return withDb(ctx, [&](store::sqlite::Conn& db) -> Result<int64_t> {
    if (keep > Hour * 24 * kFoldAfterDays) {
      if (Status st = rollUp(daysBefore(now, kFoldAfterDays)); !st) return Fail(st.error());
    }
    const Time oldest = now - keep;
    auto hours = db.Prepare("DELETE FROM usage WHERE hour < ?1");
    if (!hours) return Fail(Error::Wrap("pruning usage", hours.error()));
    if (auto r = (*hours)->Bind(1, hourOf(oldest).UnixSeconds()).Run(); !r) return Fail(Error::Wrap("pruning usage", r.error()));
    int64_t removed = db.Changes();
    auto days = db.Prepare("DELETE FROM usage_daily WHERE day < ?1");
    if (!days) return Fail(Error::Wrap("pruning daily usage", days.error()));
    if (auto r = (*days)->Bind(1, oldest.Day()).Run(); !r) return Fail(Error::Wrap("pruning daily usage", r.error()));
    removed += db.Changes();
    if (removed > 0) reclaim(db, "usage: reclaiming space failed");
    return removed;
  });
}

Status Store::Clear(const Context& ctx) {
  if (ro_) return Fail(kReadOnly);
  return withDb(ctx, [&](store::sqlite::Conn& db) -> Status {
    for (const char* table : {"usage", "usage_daily", "apps"}) {
      if (auto st = db.Exec(fmt::format("DELETE FROM {}", table)); !st) return Fail(Error::Wrap("clearing usage", st.error()));
    }
    reclaim(db, "usage: reclaiming space after a clear failed");
    return Ok();
  });
}

}  // namespace brisel::usage
