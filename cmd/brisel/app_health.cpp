// The bound methods of the health report and the support report: Health
// reads the machine under a 60-second deadline; SaveSupportReport writes the
// report to the Desktop and shows it selected in the file manager.
#include <nlohmann/json.hpp>

#include "cmd/brisel/app.h"
#include "cmd/brisel/theme.h"
#include "internal/base/log.h"
#include "internal/health/health.h"
#include "internal/health/support.h"
#include "internal/platform/interface_window.h"

namespace brisel::ui {

void App::healthMethods(uishell::Methods& m) {
  const uiapi::API& api = *api_;
  m["Health"] = [&api](const Json&) -> Result<Json> {
    return health::ToJSON(health::GetHealth(api, Context::WithTimeout(Context::Background(), Second * 60)));
  };
  m["SaveSupportReport"] = [&api](const Json&) -> Result<Json> {
    auto path = health::SupportReport(api, Context::Background(), {.Version = kVersion, .UserDataDir = UserDataDir()});
    if (!path) {
      log::Error("could not write the support report", {{"err", path.error()}});
      return Fail(path.error());
    }
    log::Info("support report written", {{"path", *path}});
    if (Status st = platform::ShowInFileManager(*path); !st) {
      log::Warn("could not show the support report", {{"err", st.error()}});
    }
    return Json(*path);
  };
}

}  // namespace brisel::ui
