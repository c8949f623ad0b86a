// The bound methods of the settings password: its state, and setting,
// changing or removing it directly or through the elevated engine.
#include <nlohmann/json.hpp>

#include "cmd/brisel/app.h"
#include "cmd/brisel/records.h"
#include "cmd/brisel/save_result.h"
#include "internal/uiapi/password.h"

namespace brisel::ui {
namespace {

// The wait a removal would meet, told before the save like any weakening.
SaveResult forecast(const uiapi::API& api, std::string_view current, std::string_view next) {
  SaveResult r;
  auto stored = api.Settings();
  auto r_next = api.NextWithPassword(current, next);
  if (!stored || !r_next) return r;
  uiapi::API::Weakening w = uiapi::weakening(*stored, *r_next, api.now());
  if (!w.Wait.empty()) {
    r.delayed = w.Reasons;
    r.delay = w.Wait;
  }
  return r;
}

}  // namespace

void App::passwordMethods(uishell::Methods& m) {
  const uiapi::API& api = *api_;
  m["PasswordState"] = [&api](const Json&) -> Result<Json> { return ToJSON(api.GetPasswordState()); };
  m["SetPassword"] = [&api](const Json& a) -> Result<Json> {
    const std::string current = textArg(a, 0), next = textArg(a, 1);
    SaveResult r = forecast(api, current, next);
    return ToJSON(Finish(api.SetPassword(current, next), r));
  };
  m["SetPasswordElevated"] = [&api](const Json& a) -> Result<Json> {
    return ToJSON(Finish(api.SetPasswordElevated(textArg(a, 0), textArg(a, 1)), SaveResult{}));
  };
}

}  // namespace brisel::ui
