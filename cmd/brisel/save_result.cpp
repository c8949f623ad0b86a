#include "cmd/brisel/save_result.h"

#include <nlohmann/json.hpp>

#include "internal/base/log.h"
#include "internal/guard/password.h"
#include "internal/partner/partner.h"
#include "internal/uiapi/api.h"
#include "internal/uiapi/blocking.h"

namespace brisel::ui {

void to_json(Json& j, const SaveResult& r) {
  j = Json{{"ok", r.ok},
              {"needsElevation", r.needsElevation},
              {"needsPassword", r.needsPassword},
              {"wrongPassword", r.wrongPassword},
              {"error", r.error},
              {"delayed", r.delayed},
              {"delay", r.delay},
              {"restartRequired", r.restartRequired},
              {"outcome", r.outcome},
              {"secret", r.secret},
              {"weakens", r.weakens},
              {"heldUntil", r.heldUntil}};
}

void to_json(Json& j, const PartnerAdded& a) {
  to_json(j, a.save);
  j["wrongCode"] = a.wrongCode;
  j["backup"] = a.backup;
}

void to_json(Json& j, const PartnerRemoving& r) {
  to_json(j, r.save);
  j["removingOn"] = r.removingOn;
}

void to_json(Json& j, const SetupApplied& s) {
  to_json(j, s.save);
  j["changes"] = s.changes;
}

namespace {

const char* outcomeWord(config::EditOutcome o) {
  switch (o) {
    case config::EditOutcome::kWritten: return "written";
    case config::EditOutcome::kHeld: return "held";
    case config::EditOutcome::kNeedsSecret: return "needsSecret";
    case config::EditOutcome::kWrongSecret: return "wrongSecret";
    case config::EditOutcome::kNeedsElevation: return "needsElevation";
    case config::EditOutcome::kRefused: return "refused";
    case config::EditOutcome::kToConfirm: return "toConfirm";
  }
  return "refused";
}

const char* secretWord(config::EditSecret s) {
  switch (s) {
    case config::EditSecret::kPassword: return "password";
    case config::EditSecret::kPartnerCode: return "partner";
    case config::EditSecret::kNone: break;
  }
  return "";
}

}  // namespace

SaveResult FromEdit(const config::EditAnswer& e, std::string_view msg) {
  SaveResult r;
  r.outcome = outcomeWord(e.Outcome);
  r.secret = secretWord(e.Secret);
  r.weakens = e.Weakens;
  r.restartRequired = e.RestartRequired;
  if (e.Hold > Duration(0)) {
    r.delayed = e.Weakens;
    r.delay = uiapi::roughly(e.Hold);
  }
  if (e.Outcome == config::EditOutcome::kHeld) r.heldUntil = e.HeldUntil(e.At).RFC3339();
  // Asked first and not yet confirmed: no failure, nothing written.
  if (e.Outcome == config::EditOutcome::kToConfirm) return r;
  return Finish(e.Result, std::move(r), msg);
}

SaveResult Finish(const Status& st, SaveResult r, std::string_view msg) {
  if (st) {
    r.ok = true;
    return r;
  }
  const Error& e = st.error();
  log::Warn(msg, {{"err", e}});
  if (Is(e, partner::ErrNoPassword)) r.needsPassword = true;
  else if (Is(e, guard::ErrIncorrectPassword)) r.wrongPassword = true;
  else if (Is(e, uiapi::ErrNeedsAdmin)) r.needsElevation = true, r.error = e.Message();
  else r.error = uiapi::RefusalWords(e);
  return r;
}

}  // namespace brisel::ui
