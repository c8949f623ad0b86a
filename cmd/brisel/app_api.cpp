// The bound methods that forward to the interface API: the settings'
// reads, checks and saves with their SaveResult, the engine's restart and
// terminal, and the static choices.
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include <nlohmann/json.hpp>

#include "cmd/brisel/app.h"
#include "cmd/brisel/records.h"
#include "cmd/brisel/save_result.h"
#include "internal/base/log.h"
#include "internal/config/config.h"
#include "internal/configfile/store.h"

namespace brisel::ui {
namespace {

// A settings record the page sent: read over the defaults, as the file is.
Result<config::Config> settingsArg(const Json& args, size_t i) {
  if (i >= args.size() || !args[i].is_object()) return Fail(Errorf("a settings record is needed"));
  config::Config c = config::Default();
  if (Status st = config::FromJSON(args[i], &c); !st) return Fail(Wrapf(st.error(), "reading the settings sent"));
  return c;
}

// The record the edit began from, when the page sent one.
Result<std::optional<config::Config>> baseArg(const Json& args, size_t i) {
  if (i >= args.size() || args[i].is_null()) return std::optional<config::Config>();
  auto c = settingsArg(args, i);
  if (!c) return Fail(c.error());
  return std::optional<config::Config>(std::move(*c));
}

Result<Json> answer(const SaveResult& r) { return ToJSON(r); }

// The answer to arguments that are not a settings record.
Result<Json> badArgs(const Error& e) {
  SaveResult r;
  r.error = e.Message();
  return answer(r);
}

}  // namespace

Result<Json> withTimeout(Duration limit, std::string_view what, std::function<Result<Json>()> read) {
  auto done = std::make_shared<std::promise<Result<Json>>>();
  auto answer = done->get_future();
  std::thread([done, read = std::move(read)] { done->set_value(read()); }).detach();
  if (answer.wait_for(limit.Std()) != std::future_status::ready) {
    return Fail(Errorf("{} took longer than {}", what, limit.String()));
  }
  return answer.get();
}

void App::apiMethods(uishell::Methods& m) {
  const uiapi::API& api = *api_;
  m["GetPaths"] = [this, &api](const Json&) -> Result<Json> {
    return Json{{"settings", api.SettingsPath()}, {"database", api.DatabasePath()}, {"usage", usagePath_}};
  };
  m["Catalog"] = [](const Json&) -> Result<Json> { return ToJSON(uiapi::API::GetCatalog()); };
  m["Dashboard"] = [&api](const Json&) -> Result<Json> {
    return withTimeout(Second * 15, "reading the dashboard", [api]() -> Result<Json> {
      return ToJSON(uiapi::GetDashboard(api, Context::WithTimeout(Context::Background(), Second * 15), Hour * 24));
    });
  };
  m["Service"] = [](const Json&) -> Result<Json> { return ToJSON(uiapi::API::GetService()); };
  m["CommandLine"] = [&api](const Json&) -> Result<Json> { return ToJSON(api.GetCommandLine()); };
  m["OpenTerminal"] = [&api](const Json&) -> Result<Json> {
    if (Status st = api.OpenTerminal(); !st) return Fail(st.error());
    return Json(nullptr);
  };
  m["CheckChange"] = [&api](const Json& a) -> Result<Json> {
    auto s = settingsArg(a, 0);
    if (!s) return Fail(s.error());
    auto base = baseArg(a, 1);
    if (!base) return Fail(base.error());
    auto w = api.WeakensBy(*s, *base);
    if (!w) return Fail(w.error());
    return ToJSON(*w);
  };
  m["SaveSettings"] = [&api](const Json& a) -> Result<Json> {
    auto s = settingsArg(a, 0);
    auto base = baseArg(a, 2);
    if (!s || !base) return badArgs(!s ? s.error() : base.error());
    // One transaction and its one answer. A quiet save (the page's
    // autosave) asks first: a change that weakens protection is judged and
    // answered, never written, until the person confirms it.
    const bool quiet = a.size() > 3 && a[3].is_object() && a[3].value("askFirst", false);
    const config::EditAnswer e = api.EditSettings(*s, textArg(a, 1), *base, false, quiet);
    return answer(FromEdit(e, "saving settings from the UI"));
  };
  m["SaveSettingsElevated"] = [&api](const Json& a) -> Result<Json> {
    auto s = settingsArg(a, 0);
    auto base = baseArg(a, 2);
    if (!s || !base) return badArgs(!s ? s.error() : base.error());
    return answer(FromEdit(api.EditElevated(*s, textArg(a, 1), *base), "saving settings elevated"));
  };
  m["RestartEngine"] = [&api](const Json& a) -> Result<Json> {
    return answer(Finish(api.RestartEngine(textArg(a, 0)), SaveResult{}));
  };
  timeMethods(m);
  passwordMethods(m);
  partnerMethods(m);
  setupMethods(m);
  healthMethods(m);
  blockingMethods(m);
}

}  // namespace brisel::ui
