// Per-website activity: the minutes in which a site was looked up or
// blocked, grouped by registrable domain; from the tallies where the file
// keeps them (tally.h), else from the query log.
#include <libpsl.h>

#include <algorithm>
#include <map>
#include <set>

#include "internal/base/log.h"
#include "internal/base/text.h"
#include "internal/store/pool.h"
#include "internal/store/read.h"
#include "internal/store/sqlite.h"
#include "internal/store/store.h"
#include "internal/store/tally.h"
#include "internal/store/writer.h"

namespace brisel::store {
namespace {

// Debian's public-suffix list, else the copy built into libpsl.
const psl_ctx_t* SuffixList() {
  static const psl_ctx_t* const list = [] {
    for (const char* path : {"/usr/share/publicsuffix/public_suffix_list.dafsa",
                             "/usr/share/publicsuffix/public_suffix_list.dat"}) {
      if (psl_ctx_t* p = psl_load_file(path)) return static_cast<const psl_ctx_t*>(p);
    }
    return psl_builtin();
  }();
  return list;
}

struct Acc {
  SiteUsage u;
  std::set<int64_t> active, blocked;
  bool seen = false;
};

}  // namespace

std::string RegistrableDomain(std::string_view name) {
  // Sites are grouped whatever the letter case the client sent.
  std::string host = ToLower(name);
  if (!host.empty() && host.back() == '.') host.pop_back();
  const psl_ctx_t* list = SuffixList();
  const char* r = list && !host.empty() ? psl_registrable_domain(list, host.c_str()) : nullptr;
  if (r == nullptr) return host;
  return std::string(r);
}

namespace {

// Orders the sites, most minutes first, and keeps the first n when
// 0 < n < sites.
void Rank(std::vector<SiteUsage>& out, int n) {
  std::sort(out.begin(), out.end(), MoreActive{});
  if (n > 0 && static_cast<size_t>(n) < out.size()) out.resize(static_cast<size_t>(n));
}

}  // namespace

Result<std::vector<SiteUsage>> Store::Sites(const Context& ctx, Duration window, int n) const {
  if (window <= Duration()) return SitesSince(ctx, Time::Unix(0), n);
  return SitesSince(ctx, Time::Now() - window, n);
}

Result<std::vector<SiteUsage>> Store::SitesSince(const Context& ctx, Time from, int n) const {
  const int64_t cutoff = std::max<int64_t>(0, UnixMillis(from));
  auto c = pool_->Get(ctx);
  if (!c) return Fail(Wrapf(c.error(), "reading site activity"));
  CtxScope limit(**c, ctx);
  if (tallied(**c)) {
    auto out = TopSitesFrom(**c, cutoff, repeats_, n);
    if (!out) return Fail(Wrapf(out.error(), "reading site activity"));
    Rank(*out, n);
    return out;
  }
  auto q = (*c)->Prepare("SELECT domain, action, ts / 60000 AS minute, sum(1 + " + repeats_ +
                         ") FROM queries WHERE ts >= ?1 AND domain <> '' "
                         "GROUP BY domain, action, minute");
  if (!q) return Fail(Wrapf(q.error(), "reading site activity"));
  (*q)->Bind(1, cutoff);
  std::map<std::string, Acc> sites;
  for (;;) {
    auto row = (*q)->Step();
    if (!row) return Fail(Wrapf(row.error(), "reading site activity"));
    if (!*row) break;
    const int64_t minute = (*q)->Int(2), count = (*q)->Int(3);
    Acc& a = sites[RegistrableDomain((*q)->Text(0))];
    const Time at = Time::Unix(minute * 60);
    if (!a.seen || at.Before(a.u.First)) a.u.First = at;
    if (!a.seen || at.After(a.u.Last)) a.u.Last = at;
    a.seen = true;
    if ((*q)->Text(1) == decision::ActionBlock) {
      a.u.Blocked += count;
      a.blocked.insert(minute);
    } else {
      a.u.Lookups += count;
      a.active.insert(minute);
    }
  }
  std::vector<SiteUsage> out;
  out.reserve(sites.size());
  for (auto& [site, a] : sites) {
    a.u.Site = site;
    a.u.ActiveMinutes = static_cast<int64_t>(a.active.size());
    a.u.BlockedMinutes = static_cast<int64_t>(a.blocked.size());
    out.push_back(std::move(a.u));
  }
  Rank(out, n);
  return out;
}

}  // namespace brisel::store
