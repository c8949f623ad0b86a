// The method table's rows of the time-bound changes: pausing and resuming,
// hard moments and focus sessions, each answering a SaveResult.
#include <nlohmann/json.hpp>

#include "cmd/brisel/app.h"
#include "cmd/brisel/save_result.h"
#include "internal/uiapi/pauses.h"

namespace brisel::ui {
namespace {

SaveResult finished(const Status& st, SaveResult r = {}) { return Finish(st, std::move(r)); }

struct PauseArgs {
  int64_t minutes = 0;
  std::string password;
  template <typename V>
  void visit(V& v) { v("minutes", minutes); v("password", password); }
};

struct HoursArgs {
  int64_t hours = 0;
  template <typename V>
  void visit(V& v) { v("hours", hours); }
};

struct FocusArgs {
  std::string preset;
  int64_t blocks = 0;
  template <typename V>
  void visit(V& v) { v("preset", preset); v("blocks", blocks); }
};

}  // namespace

SaveResult App::Pause(int64_t minutes, std::string_view password) const {
  const uiapi::API& api = *api_;
  if (minutes <= 0) {
    SaveResult r;
    r.error = "a pause needs a positive number of minutes";
    return r;
  }
  SaveResult r;
  if (auto s = api.Settings()) {
    s->Filtering.PauseUntil = api.now() + Minute * minutes;
    if (auto w = api.WeakensBy(*s); w && !w->Wait.empty()) {
      r.delayed = w->Reasons;
      r.delay = w->Wait;
    }
  }
  return finished(api.Pause(Minute * minutes, password), r);
}

SaveResult App::Resume(std::string_view password) const { return finished(api_->Resume(password)); }

SaveResult App::StartFocus(std::string_view preset, int64_t blocks) const {
  uiapi::FocusInfo view;
  return finished(api_->StartFocus(preset, blocks, &view));
}

SaveResult App::StopFocus() const { return finished(api_->StopFocus()); }

void App::timeMethods(MethodTable& t) {
  const uiapi::API& api = *api_;
  t.Add({.name = "Pause", .changes = true, .answer = "a save result"},
        [this](const PauseArgs& a) { return Pause(a.minutes, a.password); });
  t.Add({.name = "Resume", .changes = true, .answer = "a save result"},
        [this](const PasswordArgs& a) { return Resume(a.password); });
  t.Add({.name = "StartHardMoment", .changes = true, .answer = "a save result"}, [&api](const HoursArgs& a) {
    Time end;
    return finished(api.StartHardMoment(a.hours, &end));
  });
  t.Add({.name = "StartFocus", .changes = true, .answer = "a save result"},
        [this](const FocusArgs& a) { return StartFocus(a.preset, a.blocks); });
  t.Add({.name = "StopFocus", .changes = true, .answer = "a save result"}, [this](const NoArgs&) { return StopFocus(); });
}

}  // namespace brisel::ui
