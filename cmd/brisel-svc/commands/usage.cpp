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

// What -stats says when the database cannot be read: what happened, never a
// fatal error, since the engine runs on without statistics.
std::string unavailable(const std::string& path, const Error& err) {
  std::string out = fmt::format("Statistics are unavailable: the database {} cannot be read ({}).\n", Quote(path),
                                err.Message());
  out += "DNS filtering does not depend on it; the engine starts a new database when it finds this one damaged.\n";
  return out;
}

std::string damagedNote(const std::vector<std::string>& copies) {
  if (copies.empty()) return "";
  return fmt::format("\nA damaged statistics database was moved aside as {}; what it held is not counted here.\n",
                     Quote(copies.back()));
}

}  // namespace

Status runStats(const Context& ctx, const RunOpts& o) {
  auto loaded = loadSettings(o.explicit_, o);
  if (!loaded) return Fail(loaded.error());
  auto path = storePath(o);
  const std::vector<std::string> damaged = path ? damagedCopies(*path) : std::vector<std::string>{};
  auto st = openStore(true, o, loaded->Cfg);
  if (!st) {
    if (!path) return Fail(st.error());
    writeOut(unavailable(*path, st.error()) + damagedNote(damaged));
    return Ok();
  }
  std::unique_ptr<store::Store> db = std::move(*st);
  store::TotalCounts totals;
  Status read = db->Totals(ctx, &totals);
  auto window = read ? db->Window(ctx, o.statsWindow) : Result<store::WindowStats>(Fail(read.error()));
  if (!window) {
    (void)db->Close();
    if (!path || !store::IsDamaged(window.error())) return Fail(window.error());
    writeOut(unavailable(*path, window.error()) + damagedNote(damaged));
    return Ok();
  }
  TableWriter t;
  t.Row(std::vector<std::string>{"database", path ? *path : ""});
  t.Row(std::vector<std::string>{"size", fmt::format("{:.1f} MiB", static_cast<double>(db->SizeBytes()) / 1048576.0)});
  t.Row(std::vector<std::string>{""});
  t.Row(std::vector<std::string>{"ALL TIME"});
  t.Row(std::vector<std::string>{"  queries", std::to_string(totals.Total)});
  double share = totals.Total ? 100.0 * static_cast<double>(totals.Blocked) / static_cast<double>(totals.Total) : 0;
  t.Row(std::vector<std::string>{"  blocked", fmt::format("{} ({:.1f}%)", totals.Blocked, share)});
  t.Row(std::vector<std::string>{"  allowed by exception", std::to_string(totals.Allowed)});
  t.Row(std::vector<std::string>{""});
  t.Row(std::vector<std::string>{o.statsWindow > Duration(0) ? fmt::format("WINDOW (last {})", o.statsWindow.String())
                                                             : "WINDOW (everything retained)"});
  t.Row(std::vector<std::string>{"  rows", std::to_string(window->Queries)});
  t.Row(std::vector<std::string>{"  blocked", std::to_string(window->Blocked)});
  if (!window->Oldest.IsZero()) {
    t.Row(std::vector<std::string>{"  oldest", window->Oldest.RFC3339Seconds()});
    t.Row(std::vector<std::string>{"  newest", window->Newest.RFC3339Seconds()});
  }
  std::string out = t.String();
  Status tables = Ok();
  if (loaded->Cfg.Statistics.QueryLog) {
    tables = statsTables(ctx, *db, o, &out);
  } else {
    out += "\nQuery log is disabled (-no-query-log), so there are no per-domain tables.\n";
  }
  if (!tables && path && store::IsDamaged(tables.error())) {
    // What was read is shown; the damage is said, not made fatal.
    out += "\n" + unavailable(*path, tables.error());
    tables = Ok();
  }
  out += damagedNote(damaged);
  writeOut(out);
  Status closed = db->Close();
  if (!tables) return tables;
  return closed;
}

}  // namespace brisel::svc
