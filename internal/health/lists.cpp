// The "Blocklists" finding: how fresh the cached lists the settings in
// force use are, and whether the malware and scam lists still change.
#include <algorithm>
#include <filesystem>

#include <fmt/format.h>

#include "internal/base/file.h"
#include "internal/config/schedules.h"
#include "internal/health/checks.h"
#include "internal/lists/cache_state.h"
#include "internal/lists/fetcher.h"
#include "internal/winsvc/data_dir.h"

namespace brisel::health {
namespace {

constexpr char kName[] = "Blocklists";
// A security list whose content has not moved for longer than this is
// called unchanged (the cache reader uses the same week).
constexpr int kUnchangedDays = 7;

HealthItem listsItem(std::string_view state, std::string detail, std::string fix = {}, std::string go = {}) {
  return GroupItems{kResolverGroup}(kName, state, std::move(detail), std::move(fix), std::move(go));
}

// No list cached: why, and what helps. A stopped engine downloads nothing;
// a running one records why a download failed (no network, most often).
HealthItem missing(const lists::CacheState& s, bool engine_runs) {
  if (!engine_runs) {
    return listsItem(kGap, "no downloaded lists are cached yet", "Start the engine, or run: brisel-svc -refresh -measure");
  }
  if (s.Failed == 0) {
    return listsItem(kGap, "no downloaded lists are cached yet; the engine is still downloading them",
                     "Give it a minute. If this stays, the service log says what holds them up.");
  }
  return listsItem(kGap, fmt::format("no downloaded lists are cached yet: the last download failed ({})", s.Failure),
                   "Check that this PC is online, for example by opening a website. The engine tries again by "
                   "itself, and at once when it restarts.");
}

HealthItem freshness(const lists::CacheState& s, Duration every, bool on, Time now, bool engine_runs) {
  if (s.Lists == 0) return missing(s, engine_runs);
  const std::string oldest = uiapi::roughly(s.Age(now));
  if (!on) {
    return listsItem(kOff, fmt::format("{} list(s) cached, oldest fetched {} ago; automatic refresh is off", s.Lists, oldest),
                "Turn it back on under Settings, in Advanced, under Blocklist updates.", "settings:advanced");
  }
  if (s.Stale == 0) {
    return listsItem(kEnforced, fmt::format("{} list(s) cached and current; re-checked every {}", s.Lists, every.String()));
  }
  return listsItem(kGap,
              fmt::format("{} of {} list(s) are later than the refresh cycle should ever leave them; oldest fetched {} ago",
                          s.Stale, s.Lists, oldest),
              fmt::format("The engine re-checks every {}, so the list providers are probably unreachable \u2014 the "
                          "service log says which.",
                          every.String()));
}

// Amends the finding when security lists have stopped changing.
void securityContent(const lists::CacheState& s, Time now, HealthItem* it) {
  if (s.Unchanged.empty()) return;
  std::vector<std::string> names;
  for (const std::string& id : s.Unchanged) {
    auto src = lists::SourceByID(id);
    names.push_back(src ? src->Name : id);
  }
  if (static_cast<int>(names.size()) >= s.SecurityDated && it->State == kEnforced) {
    it->State = kGap;
    it->Detail = fmt::format("none of the malware and scam lists has had anything new in over {} days; the most "
                             "recent changed {} ago",
                             kUnchangedDays, uiapi::roughly(now.Sub(s.LastChange)));
    it->Fix = "They are downloaded on time, so it is their publishers that have stopped. A newer version of Brisel "
              "may use other lists; check for an update.";
    return;
  }
  it->Detail += fmt::format("; {} of the {} malware and scam lists have had nothing new in over {} days ({}), the "
                            "rest are current",
                            names.size(), s.SecurityDated, kUnchangedDays, joinAnd(names));
}

}  // namespace

Result<std::string> listCacheDir() {
  if (auto machine = winsvc::MachineDataDir(); machine && std::filesystem::is_directory(*machine)) {
    return JoinPath(*machine, "lists");
  }
  return winsvc::UserListCacheDir();
}

HealthItem listsItem(const Result<std::string>& dir, const config::Config& in_force, Time now, bool engine_runs) {
  if (!dir) return listsItem(kUnknown, fmt::format("the list cache could not be located: {}", dir.error()));
  const auto [every, on] = in_force.Filtering.RefreshEvery();
  // A list may miss one refresh (with its jitter) and a day of an
  // unreachable provider before it counts as late.
  const Duration limit = on ? every * 3 / 2 + Hour * 24 : Hour * 24;
  const std::vector<std::string> used = config::ListsInUse(in_force);
  auto state = lists::ReadCacheStateAt(
      *dir, limit, [&](std::string_view id) { return std::find(used.begin(), used.end(), id) != used.end(); }, now);
  if (!state) return listsItem(kUnknown, fmt::format("the list cache could not be read: {}", state.error()));
  HealthItem it = freshness(*state, every, on, now, engine_runs);
  securityContent(*state, now, &it);
  return it;
}

}  // namespace brisel::health
