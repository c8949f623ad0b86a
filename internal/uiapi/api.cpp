// Finding the engine's files, reading the settings, and the read-only
// answers of the API: the pending change, the catalogue, the service and
// the signed-in account.
#include "internal/uiapi/api.h"

#include <algorithm>

#include "internal/base/file.h"
#include "internal/config/enforced.h"
#include "internal/config/focus.h"
#include "internal/config/hardmoment.h"
#include "internal/config/pending.h"
#include "internal/configfile/store.h"
#include "internal/layout/layout.h"
#include "internal/layoutdirs/layoutdirs.h"
#include "internal/platform/accounts.h"
#include "internal/platform/token.h"
#include "internal/platform/winerror.h"
#include "internal/uiapi/elevated.h"
#include "internal/winsvc/control.h"

namespace brisel::uiapi {
namespace {

constexpr char kServiceName[] = "Brisel";

Result<std::string> defaultSettingsPath() {
  winsvc::ServiceStatus st;
  const bool installed = winsvc::QueryNamed(kServiceName, &st).has_value() && st.Installed;
  return layoutdirs::SettingsPath(installed, platform::IsElevated());
}

}  // namespace

Result<API> API::New(Options o) {
  API api;
  if (o.SettingsPath.empty()) {
    auto p = defaultSettingsPath();
    if (!p) return Fail(p.error());
    o.SettingsPath = *p;
  }
  api.dbChosen_ = !o.DatabasePath.empty();
  auto db = layoutdirs::ReaderStorePath(o.DatabasePath);
  if (!db) return Fail(db.error());
  api.settingsPath_ = std::move(o.SettingsPath);
  api.dbPath_ = std::move(*db);
  api.enginePath_ = std::move(o.EnginePath);
  api.elevatedLimit_ = o.ElevatedLimit;
  api.windowReturns_ = std::make_shared<WindowReturns>();
  api.clock_ = o.TimeSource;
  return api;
}

std::string API::EngineRecord(layout::File record) const {
  return layoutdirs::ReaderRecordPath(dbChosen_ ? dbPath_ : std::string(), record);
}

Result<config::Config> API::Settings() const {
  config::Config c;
  if (Status st = config::Load(settingsPath_, &c); !st && !Is(st.error(), config::ErrNoSettingsFile)) {
    return Fail(st.error());
  }
  return c;
}

Time API::now() const { return clock_ ? clock_->Now() : Time::Now(); }

Result<config::Config> API::Enforced() const {
  auto s = Settings();
  if (!s) return Fail(s.error());
  return config::Enforced(*s, now());
}

std::optional<PendingInfo> API::GetPending() const { return GetPendingAt(now()); }

std::optional<PendingInfo> API::GetPendingAt(Time now) const {
  auto p = config::LoadPending(config::PendingPath(settingsPath_));
  if (!p) return std::nullopt;
  return PendingInfo{p->RequestedAt, p->ApplyAfter, p->Reasons, p->Remaining(now).String(), p->Due(now)};
}

Catalog API::GetCatalog() {
  return Catalog{lists::Groups(),
                 providers::All(),
                 {"nxdomain", "zeroip", "nodata", "refused"},
                 {"off", "moderate", "strict"},
                 {"doh", "dot", "plain"},
                 lists::Attributions()};
}

ServiceInfo API::GetService() {
  ServiceInfo out;
  winsvc::ServiceStatus st;
  if (!winsvc::QueryNamed(kServiceName, &st)) {
    out.State = "unknown";
    return out;
  }
  out.State = st.State;
  out.StartType = st.StartType;
  out.Installed = st.Installed;
  out.Running = st.State == "running";
  out.Pid = st.PID;
  return out;
}

std::string dropDomain(std::string_view account) {
  size_t slash = account.rfind('\\');
  return std::string(slash == std::string_view::npos ? account : account.substr(slash + 1));
}

bool inAdministrators(const platform::Token& t) {
  auto admins = platform::WellKnownSid(platform::WellKnown::kAdministrators);
  return admins && t.HoldsForDeny(*admins);
}

AccountInfo thisAccount() {
  AccountInfo out;
  if (auto a = platform::CurrentAccount()) {
    auto full = platform::LookupAccountSid(a->sid);
    out.Name = dropDomain(full ? *full : a->name);
  }
  auto t = platform::ProcessToken();
  out.Admin = t && inAdministrators(*t);
  return out;
}

bool isPermission(const Error& err) {
  return platform::IsWinError(err, platform::kErrorAccessDenied) || IsErrno(err, EACCES) || IsErrno(err, EPERM);
}

Error needsAdmin(const Error& err) {
  // "%w: %w": the sentinel by identity, the cause's text and code behind it.
  Error e(ErrNeedsAdmin, std::string(ErrNeedsAdmin.text) + ": " + err.Message());
  if (uint32_t code = platform::WinErrorCode(err)) return e.WithDetail(platform::WinError{code});
  return e;
}

std::string roughly(Duration d) {
  if (d < Minute) return "less than a minute";
  auto words = [](int64_t n, const char* unit) {
    return n == 1 ? fmt::format("1 {}", unit) : fmt::format("{} {}s", n, unit);
  };
  if (d < Hour) return words(d / Minute, "minute");
  const int64_t hours = d / Hour;
  if (hours < 48) return words(hours, "hour");
  return fmt::format("{} days", hours / 24);
}

}  // namespace brisel::uiapi
