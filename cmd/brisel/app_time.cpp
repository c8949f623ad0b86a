// The bound methods of the time-bound changes: pausing and resuming,
// hard moments and focus sessions, each answering a SaveResult.
#include <nlohmann/json.hpp>

#include "cmd/brisel/app.h"
#include "cmd/brisel/save_result.h"
#include "internal/uiapi/pauses.h"

namespace brisel::ui {
namespace {

// The whole number at i (0 when missing or not a number).
int64_t number(const Json& args, size_t i) {
  return i < args.size() && args[i].is_number() ? args[i].get<int64_t>() : 0;
}

Result<Json> finished(const Status& st, SaveResult r = {}) { return ToJSON(Finish(st, std::move(r))); }

}  // namespace

void App::timeMethods(uishell::Methods& m) {
  const uiapi::API& api = *api_;
  m["Pause"] = [&api](const Json& a) -> Result<Json> {
    const int64_t minutes = number(a, 0);
    if (minutes <= 0) {
      SaveResult r;
      r.error = "a pause needs a positive number of minutes";
      return ToJSON(r);
    }
    SaveResult r;
    if (auto s = api.Settings()) {
      s->Filtering.PauseUntil = api.now() + Minute * minutes;
      if (auto w = api.WeakensBy(*s); w && !w->Wait.empty()) {
        r.delayed = w->Reasons;
        r.delay = w->Wait;
      }
    }
    return finished(api.Pause(Minute * minutes, textArg(a, 1)), r);
  };
  m["Resume"] = [&api](const Json& a) { return finished(api.Resume(textArg(a, 0))); };
  m["StartHardMoment"] = [&api](const Json& a) {
    Time end;
    return finished(api.StartHardMoment(number(a, 0), &end));
  };
  m["StartFocus"] = [&api](const Json& a) {
    uiapi::FocusInfo view;
    return finished(api.StartFocus(textArg(a, 0), number(a, 1), &view));
  };
  m["StopFocus"] = [&api](const Json&) { return finished(api.StopFocus()); };
}

}  // namespace brisel::ui
