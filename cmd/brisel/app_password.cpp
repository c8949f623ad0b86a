// The method table's rows of the settings password: its state, and setting,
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

// The password in force (empty when none) and the one to set (empty to
// remove it).
struct ChangeArgs {
  std::string current, fresh;
  template <typename V>
  void visit(V& v) { v("current", current); v("fresh", fresh); }
};

}  // namespace

void App::passwordMethods(MethodTable& t) {
  const uiapi::API& api = *api_;
  t.Add({.name = "PasswordState", .answer = "whether a password is set and what removing it waits"},
        [&api](const NoArgs&) { return api.GetPasswordState(); });
  t.Add({.name = "SetPassword", .changes = true, .answer = "a save result"}, [&api](const ChangeArgs& a) {
    SaveResult r = forecast(api, a.current, a.fresh);
    return Finish(api.SetPassword(a.current, a.fresh), r);
  });
  t.Add({.name = "SetPasswordElevated", .changes = true, .answer = "a save result"},
        [&api](const ChangeArgs& a) { return Finish(api.SetPasswordElevated(a.current, a.fresh), SaveResult{}); });
}

}  // namespace brisel::ui
