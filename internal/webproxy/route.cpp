// A routing pass over the loaded hives, restoring a record, and the
// recovery operations over the record file.
#include <algorithm>
#include <set>

#include "internal/base/text.h"
#include "internal/webproxy/route_internal.h"

namespace brisel::webproxy {
namespace {

bool Recorded(const RouteSnapshot& s, std::string_view sid) {
  return std::ranges::any_of(s.Accounts, [&](const AccountRoute& a) { return a.SID == sid; });
}

}  // namespace

Result<RouteSnapshot> SnapshotRoute() {
  RouteSnapshot s;
  s.TakenAt = Time::Now();
  auto hives = userHives();
  if (!hives) return Fail(hives.error());
  for (const UserHive& h : *hives) s.Accounts.push_back(readAccount(h));
  return s;
}

RoutePass RouteMore(std::string_view addr, const RouteSnapshot& snapshot, const RouteRecorder& record) {
  RoutePass pass;
  pass.Snapshot = snapshot;
  if (pass.Snapshot.TakenAt.IsZero()) pass.Snapshot.TakenAt = Time::Now();
  pass.Snapshot.Addr = std::string(addr);
  auto current = SnapshotRoute();
  if (!current) {
    if (!Is(current.error(), ErrNoAccounts)) pass.Err = current.error();
    return pass;
  }
  for (const AccountRoute& now : current->Accounts) {
    const bool points = pointsAt(now, addr);
    if (Recorded(snapshot, now.SID)) {
      if (points) continue;
      // Moved away: routed again, but the record keeps its first entry.
      if (auto st = routeAccount(addr, now); !st) {
        pass.Err = st.error();
        break;
      }
    } else {
      AccountRoute entry = now;
      if (points) entry = AccountRoute::Bare(now.SID, now.Name);
      // The entry joins the record, and the record its file, before any
      // value changes, so that a hive routed part-way is still put back
      // even after a crash.
      pass.Snapshot.Accounts.push_back(entry);
      if (record) {
        if (auto st = record(pass.Snapshot); !st) {
          pass.Err = st.error();
          break;
        }
      }
      if (auto st = routeAccount(addr, entry); !st) {
        pass.Err = st.error();
        break;
      }
    }
    pass.Names.push_back(now.Name);
  }
  if (!pass.Names.empty()) notifyWinINet();
  return pass;
}

Unrouted unroute(const RouteSnapshot& snapshot) {
  Unrouted out;
  out.Pending.TakenAt = snapshot.TakenAt;
  out.Pending.Addr = snapshot.Addr;
  std::vector<std::string> problems;
  for (const AccountRoute& a : snapshot.Accounts) {
    auto st = unrouteAccount(a);
    if (st) continue;
    if (!Is(st.error(), ErrSignedOut)) {
      // Kept for the next attempt; the other accounts carry on.
      problems.push_back(fmt::format("{}: {}", a.Name, st.error().Message()));
      out.Pending.Accounts.push_back(a);
      continue;
    }
    auto offline = unrouteOffline(a);
    if (!offline && !Is(offline.error(), ErrNoProfile)) out.Pending.Accounts.push_back(a);
  }
  if (auto st = unexemptFromLoopback(snapshot.Exempted); !st) {
    problems.push_back(fmt::format("app loopback exemptions: {}", st.error().Message()));
  }
  notifyWinINet();
  if (problems.empty()) {
    out.Result = Ok();
  } else {
    out.Result = Fail(Errorf("restoring proxy settings: [{}]", JoinStrings(problems, " ")));
  }
  return out;
}

Status keepPending(const std::string& path, const RouteSnapshot& pending) {
  if (pending.Accounts.empty()) return RemoveRoute(path);
  return SaveRoute(path, pending);
}

Result<bool> RecoverRoute(const std::string& path) {
  auto lock = LockRoute(path);
  if (!lock) return Fail(lock.error());
  auto record = LoadRoute(path);
  if (!record && Is(record.error(), ErrNoRouteSnapshot)) return false;
  if (!record && Is(record.error(), ErrRouteUndecodable)) {
    // A damaged record can guide nothing: it is kept aside for a person to
    // look at, and the hives are cleared by their mark instead.
    auto aside = MoveRouteAside(path);
    if (!aside) return Fail(aside.error());
    return false;
  }
  if (!record) return Fail(record.error());
  Unrouted u = unroute(*record);
  // The record keeps only what is still pending, also after a failure:
  // the accounts put back leave it either way.
  Status kept = keepPending(path, u.Pending);
  if (!u.Result) return Fail(u.Result.error());
  if (!kept) return Fail(kept.error());
  return u.Pending.Accounts.size() < record->Accounts.size();
}

Result<std::string> ReleaseRoute(const std::string& path) {
  // Every SID a record names, read before the recovery rewrites the file.
  std::set<std::string> named;
  if (auto record = LoadRoute(path); record) {
    for (const AccountRoute& a : record->Accounts) named.insert(a.SID);
  }
  auto restored = RecoverRoute(path);
  if (!restored) return Fail(restored.error());
  if (*restored) return std::string("put back the proxy settings an earlier run recorded");
  auto hives = userHives();
  if (!hives && Is(hives.error(), ErrNoAccounts)) return std::string();
  if (!hives) return Fail(hives.error());
  if (!perMachine()) hives->push_back(machineHive());
  RouteSnapshot clear;
  for (const UserHive& h : *hives) {
    AccountRoute now = readAccount(h);
    if (!now.HadConnection || !BlobRoutesThrough(now.Connection, kDefaultFilterAddr)) continue;
    // A proxy on the filter's address that this program never set (no
    // record names the hive, no mark of ours) is the person's own.
    if (!named.contains(h.SID) && !hasRouteMark(h.SID)) continue;
    clear.Accounts.push_back(AccountRoute::Bare(h.SID, h.Name));
  }
  if (clear.Accounts.empty()) return std::string();
  Unrouted u = unroute(clear);
  if (!u.Result) return Fail(u.Result.error());
  return std::string("cleared proxy settings that pointed at the filter, with no record of what came before");
}

}  // namespace brisel::webproxy
