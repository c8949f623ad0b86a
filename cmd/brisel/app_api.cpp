// The method table's rows that forward to the interface API: the settings'
// reads, checks and saves with their SaveResult, the engine's restart and
// terminal, and the static choices.
#include <optional>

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
Result<config::Config> settingsOf(const Json& record) {
  config::Config c = config::Default();
  if (Status st = config::FromJSON(record, &c); !st) return Fail(Wrapf(st.error(), "reading the settings sent"));
  return c;
}

// The record the edit began from, when the page sent one.
Result<std::optional<config::Config>> baseOf(const std::optional<Json>& record) {
  if (!record) return std::optional<config::Config>();
  auto c = settingsOf(*record);
  if (!c) return Fail(c.error());
  return std::optional<config::Config>(std::move(*c));
}

Result<Json> answer(const SaveResult& r) { return Json(r); }

// The answer to arguments that are not a settings record.
Result<Json> badArgs(const Error& e) {
  SaveResult r;
  r.error = e.Message();
  return answer(r);
}

struct CheckArgs {
  Json settings;
  std::optional<Json> base;
  template <typename V>
  void visit(V& v) { v("settings", settings); v("base", base); }
};

struct ElevatedSaveArgs {
  Json settings;
  std::string password;
  std::optional<Json> base;
  template <typename V>
  void visit(V& v) { v("settings", settings); v("password", password); v("base", base); }
};

// askFirst: the page's autosave, which writes nothing that weakens
// protection and only answers what the change would do.
struct SaveArgs {
  Json settings;
  std::string password;
  std::optional<Json> base;
  std::optional<bool> askFirst;
  template <typename V>
  void visit(V& v) { v("settings", settings); v("password", password); v("base", base); v("askFirst", askFirst); }
};

// The dashboard's figures cover the last day.
constexpr Duration kDashboardWindow = Hour * 24;

}  // namespace

uiapi::Dashboard App::Dashboard(const Context& ctx) const { return uiapi::GetDashboard(*api_, ctx, kDashboardWindow); }

void App::apiMethods(MethodTable& t) {
  const uiapi::API& api = *api_;
  t.Add({.name = "GetPaths", .answer = "the settings, database and usage paths"},
        [this, &api](const NoArgs&) { return DataPaths{api.SettingsPath(), api.DatabasePath(), usagePath_}; });
  t.Add({.name = "Catalog", .answer = "the static choices"},
        [](const NoArgs&) { return uiapi::API::GetCatalog(); });
  t.Add({.name = "Dashboard", .limit = App::kDashboardLimit, .answer = "the dashboard"},
        [this](const Context& ctx, const NoArgs&) { return Dashboard(ctx); });
  t.Add({.name = "Service", .answer = "the engine service's state"},
        [](const NoArgs&) { return uiapi::API::GetService(); });
  t.Add({.name = "CommandLine", .answer = "the engine's command line"},
        [&api](const NoArgs&) { return api.GetCommandLine(); });
  t.Add({.name = "OpenTerminal", .changes = true, .answer = "nothing"}, [&api](const NoArgs&) -> Result<Json> {
    if (Status st = api.OpenTerminal(); !st) return Fail(st.error());
    return Json(nullptr);
  });
  t.Add({.name = "CheckChange", .answer = "what the change weakens and its wait"},
        [&api](const CheckArgs& a) -> Result<uiapi::API::Weakening> {
    auto s = settingsOf(a.settings);
    if (!s) return Fail(s.error());
    auto base = baseOf(a.base);
    if (!base) return Fail(base.error());
    return api.WeakensBy(*s, *base);
  });
  t.Add({.name = "SaveSettings", .changes = true, .answer = "a save result"}, [&api](const SaveArgs& a) -> Result<Json> {
    auto s = settingsOf(a.settings);
    auto base = baseOf(a.base);
    if (!s || !base) return badArgs(!s ? s.error() : base.error());
    // One transaction and its one answer. A quiet save (the page's
    // autosave) asks first: a change that weakens protection is judged and
    // answered, never written, until the person confirms it.
    const bool quiet = a.askFirst.value_or(false);
    const config::EditAnswer e = api.EditSettings(*s, a.password, *base, false, quiet);
    return answer(FromEdit(e, "saving settings from the UI"));
  });
  t.Add({.name = "SaveSettingsElevated", .changes = true, .answer = "a save result"},
        [&api](const ElevatedSaveArgs& a) -> Result<Json> {
    auto s = settingsOf(a.settings);
    auto base = baseOf(a.base);
    if (!s || !base) return badArgs(!s ? s.error() : base.error());
    return answer(FromEdit(api.EditElevated(*s, a.password, *base), "saving settings elevated"));
  });
  t.Add({.name = "RestartEngine", .changes = true, .answer = "a save result"},
        [&api](const PasswordArgs& a) -> Result<Json> {
          return answer(Finish(api.RestartEngine(a.password), SaveResult{}));
        });
  timeMethods(t);
  passwordMethods(t);
  partnerMethods(t);
  setupMethods(t);
  healthMethods(t);
  blockingMethods(t);
}

}  // namespace brisel::ui
