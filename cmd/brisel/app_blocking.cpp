// The method table's rows of the activity list, the time-limit view and the
// blocking screens: reads forwarded to the interface API, each turned into
// the page's record; the checks answer a problem in words, empty when none.
#include <algorithm>

#include <nlohmann/json.hpp>

#include "cmd/brisel/app.h"
#include "cmd/brisel/records.h"
#include "internal/apprules/apprules.h"
#include "internal/extrules/extrules.h"
#include "internal/uiapi/blocking.h"
#include "internal/uiapi/programs.h"
#include "internal/uiapi/stats.h"

namespace brisel::ui {
namespace {

// The bound methods' own time limits: a statistics read, and the program
// blocks (netsh takes about a second, longer on a loaded machine).
constexpr Duration kStatsLimit = Second * 15;
constexpr Duration kAppsLimit = Second * 30;

// How many rows; not sent or out of range reads as the store's limits do
// (0 is the default count, anything huge the cap).
struct CountArgs {
  std::optional<int64_t> count;
  template <typename V>
  void visit(V& v) { v("count", count); }
};

// A program rule, and whether the person has confirmed a program that
// needs it.
struct AppRuleArgs {
  Json rule;
  bool confirmed = false;
  template <typename V>
  void visit(V& v) { v("rule", rule); v("confirmed", confirmed); }
};

struct RuleArgs {
  Json rule;
  template <typename V>
  void visit(V& v) { v("rule", rule); }
};

struct PathArgs {
  std::string path;
  template <typename V>
  void visit(V& v) { v("path", path); }
};

struct LinesArgs {
  std::vector<std::string> lines;
  template <typename V>
  void visit(V& v) { v("lines", lines); }
};

}  // namespace

void App::blockingMethods(MethodTable& t) {
  const uiapi::API& api = *api_;
  t.Add({.name = "RecentQueries", .limit = kStatsLimit, .answer = "the most recent lookups"},
        [&api](const Context& ctx, const CountArgs& a) -> Result<std::vector<QueryRow>> {
          const int n = static_cast<int>(std::clamp<int64_t>(a.count.value_or(0), 0, 1'000'000));
          auto rows = uiapi::RecentQueries(api, ctx, n);
          if (!rows) return Fail(rows.error());
          return QueryRows(*rows);
        });
  t.Add({.name = "Limits", .answer = "the time limits and what is left of them"},
        [&api](const NoArgs&) { return uiapi::GetLimits(api); });
  t.Add({.name = "Apps", .limit = kAppsLimit, .answer = "the program blocks in force"},
        [&api](const Context& ctx, const NoArgs&) { return uiapi::GetApps(api, ctx); });
  t.Add({.name = "Paths", .answer = "the file and folder blocks in force"},
        [&api](const NoArgs&) { return uiapi::GetPaths(api); });
  t.Add({.name = "Extensions", .answer = "the browser extension policy in force"},
        [&api](const NoArgs&) { return uiapi::GetExtensions(api); });
  t.Add({.name = "BrowserLock", .answer = "the browser lock's state"},
        [&api](const NoArgs&) { return uiapi::GetBrowserLock(api); });
  t.Add({.name = "RunningApps", .answer = "the programs running"},
        [](const NoArgs&) { return uiapi::RunningApps(); });
  t.Add({.name = "InstalledApps", .answer = "the programs installed"},
        [](const NoArgs&) { return uiapi::InstalledApps(); });
  t.Add({.name = "CheckApp", .answer = "the problem with the rule, in words (empty when none)"},
        [](const AppRuleArgs& a) -> Result<Json> {
          apprules::Rule r;
          if (Status st = apprules::FromJSON(a.rule, &r); !st) return Json(st.error().Message());
          return Json(uiapi::CheckApp(r, a.confirmed));
        });
  t.Add({.name = "CheckPath", .answer = "the problem with the path, in words (empty when none)"},
        [](const PathArgs& a) -> Result<Json> { return Json(uiapi::CheckPath(a.path)); });
  t.Add({.name = "CheckExtension", .answer = "the problem with the rule, in words (empty when none)"},
        [](const RuleArgs& a) -> Result<Json> {
          extrules::Rule r;
          if (Status st = extrules::FromJSON(a.rule, &r); !st) return Json(st.error().Message());
          return Json(uiapi::CheckExtension(r));
        });
  t.Add({.name = "CheckBrowserException", .answer = "the problem with the name, in words (empty when none)"},
        [](const NameArgs& a) -> Result<Json> { return Json(uiapi::CheckBrowserException(a.name)); });
  t.Add({.name = "CheckRules", .answer = "each line's problem, in words"},
        [](const LinesArgs& a) { return uiapi::CheckRules(a.lines); });
}

}  // namespace brisel::ui
