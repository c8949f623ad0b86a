// The direct save and the questions asked before it: the keep steps, the
// password-or-partner check, what an edit weakens and how long it waits.
#include "internal/config/change.h"
#include "internal/config/enforced.h"
#include "internal/config/focus.h"
#include "internal/config/pending.h"
#include "internal/configfile/edit.h"
#include "internal/configfile/store.h"
#include "internal/config/weaken.h"
#include "internal/guard/password.h"
#include "internal/partner/partner.h"
#include "internal/uiapi/api.h"

namespace brisel::uiapi {

config::Config keep(const config::Config& stored, const config::Config& edited) {
  return toSave(stored, edited, std::nullopt);
}

config::Config toSave(const config::Config& stored, const config::Config& edited,
                      const std::optional<config::Config>& base) {
  // The transaction's own merge and keep steps, with the password and the
  // partner kept as stored: they change only through their own operations.
  config::EditRequest r;
  r.Base = base;
  r.Edited = edited;
  return config::EditedOver(stored, r);
}

config::EditAnswer API::EditSettings(const config::Config& edited, std::string_view password,
                                     const std::optional<config::Config>& base, bool dry_run,
                                     bool ask_first) const {
  // The record stored now, read under the settings lock, is what the edit
  // is laid over and judged against: a change a command made while the
  // password was being checked stays.
  config::EditRequest r;
  r.Base = base;
  r.Edited = edited;
  r.Secret = std::string(password);
  r.Now = now();
  r.DryRun = dry_run;
  r.AskFirst = ask_first;
  config::EditAnswer a = config::Edit(settingsPath_, r);
  if (!a.Result && isPermission(a.Result.error()) && !Is(a.Result.error(), ErrNeedsAdmin)) {
    a.Result = Fail(needsAdmin(a.Result.error()));
  }
  return a;
}

config::EditAnswer API::EditElevated(const config::Config& edited, std::string_view password,
                                     const std::optional<config::Config>& base) const {
  // The words of the answer come from a dry run here; the engine judges
  // the edit again under its own lock, and its exit code is the outcome.
  config::EditAnswer a = EditSettings(edited, "", base, true);
  // The stored password and partner go with it: they change only through
  // their own operations, and the import would take them as sent.
  a.Result = saveElevated(password, "", KeepPartner(edited), base);
  if (a.Result) {
    a.Outcome = a.Hold > Duration(0) ? config::EditOutcome::kHeld : config::EditOutcome::kWritten;
  } else if (Is(a.Result.error(), partner::ErrNoPassword)) {
    a.Outcome = config::EditOutcome::kNeedsSecret;
  } else if (Is(a.Result.error(), guard::ErrIncorrectPassword)) {
    a.Outcome = config::EditOutcome::kWrongSecret;
  } else {
    a.Outcome = Is(a.Result.error(), ErrNeedsAdmin) ? config::EditOutcome::kNeedsElevation
                                                    : config::EditOutcome::kRefused;
  }
  return a;
}

config::EditAnswer API::editOrElevate(const config::Config& edited, std::string_view password,
                                      const std::optional<config::Config>& base) const {
  config::EditAnswer a = EditSettings(edited, password, base, false);
  if (a.Outcome != config::EditOutcome::kNeedsElevation) return a;
  return EditElevated(edited, password, base);
}

Status API::SaveSettings(const config::Config& edited, std::string_view password,
                         const std::optional<config::Config>& base) const {
  return EditSettings(edited, password, base, false).Result;
}

Result<API::Weakening> API::WeakensBy(const config::Config& edited, const std::optional<config::Config>& base) const {
  const config::EditAnswer a = EditSettings(edited, "", base, true);
  if (!a.Judged) return Fail(a.Result.error());
  return Weakening{a.Weakens, a.Hold > Duration(0) ? roughly(a.Hold) : ""};
}

API::Weakening weakening(const config::Config& stored, const config::Config& next, Time now) {
  API::Weakening w;
  w.Reasons = config::Weakens(stored, next, now);
  const config::Config f = config::Enforced(stored, now);
  const Duration hold = config::Hold(f, next, f.Protection.UnblockDelay, now);
  if (!w.Reasons.empty() && hold > Duration(0)) w.Wait = roughly(hold);
  return w;
}

Result<std::vector<std::string>> API::RestartRequired(const config::Config& edited) const {
  auto stored = Settings();
  if (!stored) return Fail(stored.error());
  return config::RestartRequired(*stored, edited);
}

}  // namespace brisel::uiapi
