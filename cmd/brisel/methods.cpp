// The bound method table: each row names a method the page calls and turns
// its positional JSON arguments into a call of the App or the API.
#include <nlohmann/json.hpp>
#include <fmt/format.h>

#include "cmd/brisel/app.h"
#include "cmd/brisel/theme.h"
#include "internal/health/health.h"

namespace brisel::ui {
namespace {

Result<Json> done(const Status& st) {
  if (!st) return Fail(st.error());
  return Json(nullptr);
}

Result<Json> pathOrError(Result<std::string> r) {
  if (!r) return Fail(r.error());
  return Json(*r);
}

}  // namespace

std::string textArg(const Json& args, size_t i) {
  return i < args.size() && args[i].is_string() ? args[i].get<std::string>() : std::string();
}

uishell::Methods App::Methods() {
  uishell::Methods m;
  m["Version"] = [](const Json&) -> Result<Json> { return Json(std::string(kVersion)); };
  m["HasWebFilter"] = [](const Json&) -> Result<Json> { return Json(true); };
  m["InitialView"] = [this](const Json&) -> Result<Json> { return Json(InitialView()); };
  m["Theme"] = [](const Json&) -> Result<Json> {
    auto dir = UserDataDir();
    return Json(dir ? ReadTheme(*dir + "/theme.txt") : std::string("system"));
  };
  m["SetTheme"] = [this](const Json& a) { return done(SetTheme(textArg(a, 0))); };
  m["TakeNotice"] = [this](const Json&) -> Result<Json> { return Json(TakeNotice()); };
  m["OpenWebPage"] = [this](const Json& a) { return done(OpenWebPage(textArg(a, 0))); };
  m["RemoteTools"] = [](const Json&) -> Result<Json> { return health::ToJSON(health::RemoteTools()); };
  m["BrowseForExecutable"] = [this](const Json&) { return pathOrError(BrowseFor(Browse::kExecutable)); };
  m["BrowseForFolder"] = [this](const Json&) { return pathOrError(BrowseFor(Browse::kFolder)); };
  m["BrowseForFile"] = [this](const Json&) { return pathOrError(BrowseFor(Browse::kFile)); };
  if (api_) apiMethods(m);
  if (api_) usageMethods(m);
  updateMethods(m);
  return m;
}

}  // namespace brisel::ui
