#include "internal/uiapi/stats.h"

#include <sys/stat.h>

#include <memory>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "internal/base/file.h"
#include "internal/config/plans.h"
#include "internal/filter/engine.h"
#include "internal/filter/user_rules.h"
#include "internal/decision/decision.h"
#include "internal/lists/lists.h"
#include "internal/platform/file_security.h"
#include "internal/platform/token.h"
#include "internal/platform/winerror.h"

namespace brisel::uiapi {
namespace {

// The notice feed's most rows a poll.
constexpr int kFeedRows = 200;
// The top lists' length on the dashboard.
constexpr int kTop = 10;
// The window the screens open with, and the longest the reads made ahead
// of them may take.
constexpr Duration kDay = Hour * 24;
constexpr Duration kReadAheadLimit = Second * 10;

std::vector<Named> domainsOf(const std::vector<store::DomainCount>& in) {
  std::vector<Named> out;
  for (const auto& d : in) out.push_back({d.Domain, d.Count});
  return out;
}

std::vector<Named> listsOf(const std::vector<store::ListCount>& in) {
  std::vector<Named> out;
  for (const auto& l : in) out.push_back({l.List.empty() ? fmt::format("list {}", l.ListID) : l.List, l.Count});
  return out;
}

// The reads of the dashboard, in order, stopping at the first failure.
Status fill(const store::Store& s, const Context& ctx, const config::Config& c, Duration window, StatsView* v) {
  store::TotalCounts all;
  if (Status st = s.Totals(ctx, &all); !st) return st;
  v->AllTime = countsOf(all.Total, all.Blocked, all.Allowed);
  auto lost = s.NotRecordedSince(ctx);
  if (!lost) return Fail(lost.error());
  v->NotRecorded = *lost;
  if (std::string w = notRecordedWords(*lost); !w.empty()) v->Warnings.push_back(std::move(w));
  auto w = s.Window(ctx, window);
  if (!w) return Fail(w.error());
  v->Window = countsOf(w->Queries, w->Blocked);
  auto p = s.Prior(ctx, window);
  if (!p) return Fail(p.error());
  v->Prior = countsOf(p->Queries, p->Blocked);
  auto h = s.Hourly(ctx, window);
  if (!h) return Fail(h.error());
  for (const auto& b : *h) v->Activity.push_back({b.Hour, b.Total, b.Blocked});
  if (!c.Statistics.QueryLog) {
    v->Warnings.push_back("the query log is off, so per-domain figures are unavailable");
    return Ok();
  }
  auto top = s.TopBlockedDomains(ctx, window, kTop);
  if (!top) return Fail(top.error());
  v->TopBlocked = domainsOf(*top);
  auto lists = s.TopLists(ctx, window, kTop);
  if (!lists) return Fail(lists.error());
  v->ByList = listsOf(*lists);
  return Ok();
}

// Whether this account may read the database file: the engine keeps a
// private log readable by administrators only, and the file's access list
// says so before SQLite would. A missing file is left to the first query.
Status mayRead(const std::string& path) {
  if (!FileExists(path)) return Ok();
  auto sd = platform::GetFileSecurity(path);
  if (!sd) return Fail(sd.error());
  auto token = platform::ProcessToken();
  if (!token) return Fail(token.error());
  if (!platform::AccessCheck(*sd, *token, platform::rights::kFileGenericRead)) {
    return Fail(platform::WinErr(platform::kErrorAccessDenied));
  }
  return Ok();
}

// The read-only stores kept open between requests, one a file: opening
// costs more than a dashboard's reads. A store is reopened when the path
// names another file than the one it holds (moved aside, replaced), and
// dropped after a failed read, so the next request starts afresh.
// The reads the screens make first: the dashboard's and the usage view's
// sites of a day. The first touch of each page of the file costs many
// times what a later read does, and the process's connections share the
// pages once touched (one map of each file): a screen's first call that
// comes meanwhile, on a connection of its own, finds most of its pages
// touched.
void dashboardReads(const store::Store& s, const Context& ctx) {
  store::TotalCounts all;
  (void)s.Totals(ctx, &all);
  (void)s.Window(ctx, kDay);
  (void)s.Prior(ctx, kDay);
  (void)s.Hourly(ctx, kDay);
  (void)s.TopBlockedDomains(ctx, kDay, kTop);
  (void)s.TopLists(ctx, kDay, kTop);
}

void firstReads(const store::Store& s, const Context& ctx) {
  dashboardReads(s, ctx);
  (void)s.Sites(ctx, kDay, kTop);
}

class OpenStores {
 public:
  Result<std::shared_ptr<const store::Store>> Get(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return open(path);  // fails as a fresh open does
    std::lock_guard lock(mu_);
    for (auto it = open_.begin(); it != open_.end(); ++it) {
      if (it->path != path) continue;
      if (it->dev == st.st_dev && it->ino == st.st_ino) return it->store;
      open_.erase(it);
      break;
    }
    auto s = open(path);
    if (!s) return s;
    if (open_.size() >= kKept) open_.erase(open_.begin());
    open_.push_back({path, st.st_dev, st.st_ino, *s});
    return s;
  }

  void Drop(const std::string& path) {
    std::lock_guard lock(mu_);
    std::erase_if(open_, [&](const Entry& e) { return e.path == path; });
  }

 private:
  static constexpr size_t kKept = 4;
  struct Entry {
    std::string path;
    dev_t dev;
    ino_t ino;
    std::shared_ptr<const store::Store> store;
  };
  static Result<std::shared_ptr<const store::Store>> open(const std::string& path) {
    auto s = store::Store::Open({.Path = path, .ReadOnly = true});
    if (!s) return Fail(s.error());
    return std::shared_ptr<const store::Store>(std::move(*s));
  }

  std::mutex mu_;
  std::vector<Entry> open_;  // under mu_, oldest first
};

OpenStores& openStores() {
  static OpenStores* const stores = new OpenStores();
  return *stores;
}

}  // namespace

Counts countsOf(uint64_t total, uint64_t blocked, uint64_t allowed) {
  Counts c{total, blocked, allowed, 0};
  if (total > 0) c.BlockRate = static_cast<double>(blocked) / static_cast<double>(total) * 100;
  return c;
}

Status withStore(const API& api, const std::function<Status(const store::Store&)>& fn) {
  if (Status st = mayRead(api.DatabasePath()); !st) return Fail(Wrapf(st.error(), "opening the statistics database"));
  auto s = openStores().Get(api.DatabasePath());
  if (!s) return Fail(Wrapf(s.error(), "opening the statistics database"));
  Status st = fn(**s);
  if (!st) openStores().Drop(api.DatabasePath());
  return st;
}

void ReadStatisticsAhead(const API& api) {
  auto c = api.Settings();
  if (!c || !c->Statistics.Enabled || !mayRead(api.DatabasePath())) return;
  auto s = openStores().Get(api.DatabasePath());
  // Made outside the kept stores' lock: a screen's read that comes
  // meanwhile takes a connection of its own instead of waiting.
  if (s) firstReads(**s, Context::WithTimeout(Context::Background(), kReadAheadLimit));
}

StatsView readStats(const API& api, const Context& ctx, const config::Config& c, Duration window) {
  StatsView v;
  if (!c.Statistics.Enabled) {
    v.Warnings.push_back("statistics are turned off, so there is nothing to show here");
    return v;
  }
  Status st = withStore(api, [&](const store::Store& s) { return fill(s, ctx, c, window, &v); });
  if (!st) v.Warnings.push_back(statsUnreadable(st.error(), c));
  return v;
}

std::string notRecordedWords(const store::NotRecorded& n) {
  if (n.Count == 0) return "";
  const CivilTime c = n.Since.LocalCivil();
  return fmt::format("{} {} not recorded since {:04}-{:02}-{:02} {:02}:{:02}, so the statistics leave {} out", n.Count,
                     n.Count == 1 ? "lookup was" : "lookups were", c.year, c.month, c.day, c.hour, c.minute,
                     n.Count == 1 ? "it" : "them");
}

std::string statsUnreadable(const Error& err, const config::Config& c) {
  if (c.Statistics.Private && isPermission(err)) {
    return "the query log is kept private to administrators, so this interface cannot read it. Run Brisel as "
           "an administrator to see the statistics, or turn that off under Settings, in What is recorded.";
  }
  return fmt::format("statistics could not be read: {}", err.Message());
}

Result<std::vector<store::Entry>> RecentQueries(const API& api, const Context& ctx, int n) {
  std::vector<store::Entry> out;
  Status st = withStore(api, [&](const store::Store& s) -> Status {
    auto r = s.Recent(ctx, n);
    if (!r) return Fail(r.error());
    out = std::move(*r);
    return Ok();
  });
  if (!st) return Fail(st.error());
  return out;
}

Result<std::vector<notify::Event>> BlockedSince(const API& api, const Context& ctx, Time since) {
  std::vector<notify::Event> out;
  Status st = withStore(api, [&](const store::Store& s) -> Status {
    auto r = s.BlockedSince(ctx, since, kFeedRows);
    if (!r) return Fail(r.error());
    for (const auto& e : *r) out.push_back({e.Time, e.Domain, e.List, blockGroup(e.ListID)});
    return Ok();
  });
  if (!st) return Fail(st.error());
  return out;
}

std::string blockGroup(int64_t listID) {
  if (listID == filter::kUserBlockList) return "";
  if (listID >= config::kPlanListBase && listID < config::kPlanListBase + 100) return "";
  if (listID == filter::kRemoteAccessList || listID == decision::kLookalikeList) return "security";
  if (auto g = lists::GroupOfListID(listID)) return *g;
  return "custom";
}

}  // namespace brisel::uiapi
