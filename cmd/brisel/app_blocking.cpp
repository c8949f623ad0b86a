// The bound methods of the activity list, the time-limit view and the
// blocking screens: reads forwarded to the interface API, each turned into
// the page's record; the checks answer a problem in words, empty when none.
#include <algorithm>

#include <nlohmann/json.hpp>

#include "cmd/brisel/app.h"
#include "cmd/brisel/records.h"
#include "internal/uiapi/stats.h"

namespace brisel::ui {
namespace {

// The bound methods' own time limit on a statistics read.
constexpr Duration kStatsLimit = Second * 15;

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
}

}  // namespace brisel::ui
