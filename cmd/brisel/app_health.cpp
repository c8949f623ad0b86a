// The method table's rows of the health report and the support report: Health
// reads the machine under a 60-second deadline; SaveSupportReport writes the
// report to the Desktop and shows it selected in the file manager.
#include <nlohmann/json.hpp>

#include "cmd/brisel/app.h"
#include "cmd/brisel/theme.h"
#include "internal/base/log.h"
#include "internal/health/health.h"
#include "internal/health/support.h"
#include "internal/platform/folders.h"
#include "internal/platform/interface_window.h"

namespace brisel::ui {

void App::healthMethods(MethodTable& t) {
  const uiapi::API& api = *api_;
  t.Add({.name = "Health", .limit = Second * 60, .answer = "the health report"},
        [&api](const Context& ctx, const NoArgs&) {
          return health::GetHealth(api, ctx);
        });
  t.Add({.name = "SaveSupportReport", .changes = true, .answer = "the report's path"},
        [&api](const NoArgs&) -> Result<Json> {
    auto path = health::SupportReport(api, Context::Background(), {.Version = kVersion, .UserDataDir = UserDataDir()});
    if (!path) {
      log::Error("could not write the support report", {{"err", path.error()}});
      return Fail(path.error());
    }
    // The report is named to a person as Windows names it, like every other
    // path the window shows.
    const std::string shown = platform::ToWindowsPath(*path);
    log::Info("support report written", {{"path", shown}});
    if (Status st = platform::ShowInFileManager(shown); !st) {
      log::Warn("could not show the support report", {{"err", st.error()}});
    }
    return Json(shown);
  });
}

}  // namespace brisel::ui
