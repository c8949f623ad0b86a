#include "cmd/brisel-svc/commands/usage.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "cmd/brisel-svc/commands/output.h"
#include "cmd/brisel-svc/parts/assembly.h"
#include "cmd/brisel-svc/settings.h"
#include "internal/base/file.h"
#include "internal/base/log.h"
#include "internal/base/text.h"
#include "internal/layoutdirs/layoutdirs.h"
#include "internal/store/store.h"

namespace brisel::svc {
namespace {

void printCounts(std::string* out, const std::string& title, const std::string& heading,
                 const std::vector<std::pair<std::string, std::string>>& rows) {
  *out += "\n" + title + "\n";
  if (rows.empty()) {
    *out += "  (nothing recorded yet)\n";
    return;
  }
  TableWriter t;
  t.Row(std::vector<std::string>{"  " + heading, "COUNT"});
  for (const auto& [name, count] : rows) t.Row(std::vector<std::string>{"  " + name, count});
  *out += t.String();
}

std::vector<std::pair<std::string, std::string>> domainRows(const std::vector<store::DomainCount>& in) {
  std::vector<std::pair<std::string, std::string>> rows;
  for (const auto& d : in) rows.emplace_back(d.Domain, std::to_string(d.Count));
  return rows;
}

Status statsTables(const Context& ctx, const store::Store& st, const RunOpts& o, std::string* out) {
  int n = static_cast<int>(o.statsLimit);
  auto blocked = st.TopBlockedDomains(ctx, o.statsWindow, n);
  if (!blocked) return Fail(blocked.error());
  printCounts(out, "TOP BLOCKED DOMAINS", "DOMAIN", domainRows(*blocked));
  auto queried = st.TopQueriedDomains(ctx, o.statsWindow, n);
  if (!queried) return Fail(queried.error());
  printCounts(out, "TOP QUERIED DOMAINS", "DOMAIN", domainRows(*queried));
  auto lists = st.TopLists(ctx, o.statsWindow, n);
  if (!lists) return Fail(lists.error());
  std::vector<std::pair<std::string, std::string>> rows;
  for (const auto& l : *lists) {
    rows.emplace_back(l.List.empty() ? fmt::format("(list {})", l.ListID) : l.List, std::to_string(l.Count));
  }
  printCounts(out, "BLOCKS BY LIST", "LIST", rows);
  auto clients = st.TopClients(ctx, o.statsWindow, n);
  if (!clients) return Fail(clients.error());
  rows.clear();
  for (const auto& c : *clients) rows.emplace_back(c.Client, std::to_string(c.Count));
  printCounts(out, "TOP CLIENTS", "CLIENT", rows);
  return Ok();
}

// The copies of damaged databases moved aside beside path, oldest first.
std::vector<std::string> damagedCopies(const std::string& path) {
  std::vector<std::string> out;
  std::error_code ec;
  const std::string prefix = BaseName(path) + ".damaged-";
  for (const auto& e : std::filesystem::directory_iterator(DirName(path), ec)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with(prefix) && !name.ends_with("-wal") && !name.ends_with("-shm")) out.push_back(e.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string damagedNote(const std::vector<std::string>& copies) {
  if (copies.empty()) return "";
  return fmt::format("\nA damaged statistics database was moved aside as {}; what it held is not counted here.\n",
                     Quote(copies.back()));
}

// The store's own errors do not name the database.
Error unreadable(const RunOpts& o, const std::string& path, const Error& cause) {
  if (!FileExists(path)) {
    const std::string hint = serviceDatabaseHint(o, path, "stats");
    if (!hint.empty()) {
      return Errorf("the statistics database {} does not exist: {}\n{}", Quote(path), cause.Message(), hint);
    }
    return Wrapf(cause, "the statistics database {} does not exist", Quote(path));
  }
  return Wrapf(cause, "the statistics database {} cannot be read", Quote(path));
}

// The two summary blocks: the database and its size, the all-time totals
// and the window's.
std::string summary(const std::string& path, const store::Store& db, const store::TotalCounts& totals,
                    const store::NotRecorded& lost, const store::WindowStats& window, Duration span) {
  TableWriter t;
  t.Row(std::vector<std::string>{"database", path});
  t.Row(std::vector<std::string>{"size", fmt::format("{:.1f} MiB", static_cast<double>(db.SizeBytes()) / 1048576.0)});
  t.Row(std::vector<std::string>{""});
  t.Row(std::vector<std::string>{"ALL TIME"});
  t.Row(std::vector<std::string>{"  queries", std::to_string(totals.Total)});
  double share = totals.Total ? 100.0 * static_cast<double>(totals.Blocked) / static_cast<double>(totals.Total) : 0;
  t.Row(std::vector<std::string>{"  blocked", fmt::format("{} ({:.1f}%)", totals.Blocked, share)});
  t.Row(std::vector<std::string>{"  allowed by exception", std::to_string(totals.Allowed)});
  // Lookups the engine answered but could not write (a flood, another
  // program holding the file): the figures above leave them out.
  t.Row(std::vector<std::string>{
      "  not recorded", lost.Count == 0 ? "0" : fmt::format("{} since {}", lost.Count, lost.Since.RFC3339Seconds())});
  t.Row(std::vector<std::string>{""});
  t.Row(std::vector<std::string>{span > Duration(0) ? fmt::format("WINDOW (last {})", span.String())
                                                    : "WINDOW (everything retained)"});
  t.Row(std::vector<std::string>{"  rows", std::to_string(window.Queries)});
  t.Row(std::vector<std::string>{"  blocked", std::to_string(window.Blocked)});
  if (!window.Oldest.IsZero()) {
    t.Row(std::vector<std::string>{"  oldest", window.Oldest.RFC3339Seconds()});
    t.Row(std::vector<std::string>{"  newest", window.Newest.RFC3339Seconds()});
  }
  return t.String();
}

}  // namespace

std::string serviceDatabaseHint(const RunOpts& o, const std::string& path, std::string_view command) {
  if (!o.dbPath.empty() || runningAsService()) return "";
  auto machine = layoutdirs::MachinePath(layout::File::kStatsDatabase);
  if (!machine || *machine == path) return "";
  return fmt::format("The service keeps its statistics in {}; name it with -db, as in:\n  brisel-svc -{} -db {}",
                     *machine, command, Quote(*machine));
}

// A database that cannot be opened or read is an error: what was read
// before it stays printed, nothing after it is.
Status runStats(const Context& ctx, const RunOpts& o, std::string* out) {
  auto loaded = loadSettings(o.explicit_, o);
  if (!loaded) return Fail(loaded.error());
  auto path = storePath(o);
  if (!path) return Fail(path.error());
  const std::vector<std::string> damaged = damagedCopies(*path);
  auto st = openStore(true, o, loaded->Cfg);
  if (!st) return Fail(unreadable(o, *path, st.error()));
  std::unique_ptr<store::Store> db = std::move(*st);
  store::TotalCounts totals;
  Status read = db->Totals(ctx, &totals);
  auto lost = read ? db->NotRecordedSince(ctx) : Result<store::NotRecorded>(Fail(read.error()));
  if (!lost) read = Fail(lost.error());
  auto window = read ? db->Window(ctx, o.statsWindow) : Result<store::WindowStats>(Fail(read.error()));
  if (!window) {
    (void)db->Close();
    return Fail(unreadable(o, *path, window.error()));
  }
  *out += summary(*path, *db, totals, *lost, *window, o.statsWindow);

  Status tables = Ok();
  if (loaded->Cfg.Statistics.QueryLog) {
    tables = statsTables(ctx, *db, o, out);
  } else {
    *out += "\nQuery log is disabled (-no-query-log), so there are no per-domain tables.\n";
  }
  Status closed = db->Close();
  if (!tables) return Fail(unreadable(o, *path, tables.error()));
  *out += damagedNote(damaged);
  // A person's own database that holds nothing: the service counts
  // elsewhere, so the report ends saying where.
  if (totals.Total == 0 && window->Queries == 0) {
    if (const std::string hint = serviceDatabaseHint(o, *path, "stats"); !hint.empty()) *out += "\n" + hint + "\n";
  }
  return closed;
}

}  // namespace brisel::svc
