// The bound methods of the activity list, the time-limit view and the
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

template <typename T>
Result<Json> jsonOf(const Result<T>& r) {
  if (!r) return Fail(r.error());
  return ToJSON(*r);
}

// A count argument; missing, not a number or out of range reads as the
// store's limits do (0 is the default count, anything huge the cap).
int countArg(const Json& args, size_t i) {
  if (i >= args.size() || !args[i].is_number()) return 0;
  return static_cast<int>(std::clamp<int64_t>(args[i].get<int64_t>(), 0, 1'000'000));
}

}  // namespace

void App::blockingMethods(uishell::Methods& m) {
  const uiapi::API& api = *api_;
  m["RecentQueries"] = [&api](const Json& a) -> Result<Json> {
    const int n = countArg(a, 0);
    return withTimeout(kStatsLimit, "reading recent queries", [api, n]() -> Result<Json> {
      auto rows = uiapi::RecentQueries(api, Context::WithTimeout(Context::Background(), kStatsLimit), n);
      if (!rows) return Fail(rows.error());
      return QueryRows(*rows);
    });
  };
  m["Limits"] = [&api](const Json&) -> Result<Json> { return ToJSON(uiapi::GetLimits(api)); };
  m["Apps"] = [&api](const Json&) -> Result<Json> {
    return withTimeout(kAppsLimit, "reading the program blocks", [api]() -> Result<Json> {
      return jsonOf(uiapi::GetApps(api, Context::WithTimeout(Context::Background(), kAppsLimit)));
    });
  };
  m["Paths"] = [&api](const Json&) { return jsonOf(uiapi::GetPaths(api)); };
  m["Extensions"] = [&api](const Json&) { return jsonOf(uiapi::GetExtensions(api)); };
  m["BrowserLock"] = [&api](const Json&) { return jsonOf(uiapi::GetBrowserLock(api)); };
  m["RunningApps"] = [](const Json&) { return jsonOf(uiapi::RunningApps()); };
  m["InstalledApps"] = [](const Json&) -> Result<Json> { return ToJSON(uiapi::InstalledApps()); };
  m["CheckApp"] = [](const Json& a) -> Result<Json> {
    appblock::Rule r;
    if (a.empty() || !a[0].is_object()) return Json("a rule needs an executable name or path");
    if (Status st = appblock::FromJSON(a[0], &r); !st) return Json(st.error().Message());
    return Json(uiapi::CheckApp(r, a.size() > 1 && a[1].is_boolean() && a[1].get<bool>()));
  };
  m["CheckPath"] = [](const Json& a) -> Result<Json> { return Json(uiapi::CheckPath(textArg(a, 0))); };
  m["CheckExtension"] = [](const Json& a) -> Result<Json> {
    extguard::Rule r;
    if (!a.empty() && a[0].is_object()) {
      if (Status st = extguard::FromJSON(a[0], &r); !st) return Json(st.error().Message());
    }
    return Json(uiapi::CheckExtension(r));
  };
  m["CheckBrowserException"] = [](const Json& a) -> Result<Json> {
    return Json(uiapi::CheckBrowserException(textArg(a, 0)));
  };
  m["CheckRules"] = [](const Json& a) -> Result<Json> {
    std::vector<std::string> lines;
    if (!a.empty() && a[0].is_array()) {
      for (const auto& l : a[0]) lines.push_back(l.is_string() ? l.get<std::string>() : std::string());
    }
    return ToJSON(uiapi::CheckRules(lines));
  };
}

}  // namespace brisel::ui
