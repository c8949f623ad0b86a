// The activity list's rows and the data paths as the page reads them; the
// headers of the interface API's records its users read.
// Thread safety: pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "internal/base/json.h"
#include "internal/uiapi/api.h"
#include "internal/uiapi/dashboard.h"
#include "internal/uiapi/blocking.h"
#include "internal/uiapi/limits.h"
#include "internal/uiapi/programs.h"
#include "internal/uiapi/partners.h"
#include "internal/uiapi/password.h"
#include "internal/uiapi/stats.h"

namespace brisel::ui {

// An activity-list row: local "15:04:05", "2 ms" (whole milliseconds,
// truncated), repeats counting the row itself.
struct QueryRow {
  std::string time, domain, action, list, client, elapsed;
  int64_t repeats = 0;
  static QueryRow Of(const store::Entry& e);
};
void to_json(Json& j, const QueryRow& r);
std::vector<QueryRow> QueryRows(const std::vector<store::Entry>& v);

// Where the settings, the statistics and the usage record are kept.
struct DataPaths {
  std::string settings, database, usage;
};
void to_json(Json& j, const DataPaths& p);

}  // namespace brisel::ui
