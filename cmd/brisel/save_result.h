// What every changing bound method answers, in a form the page's save flow
// can act on: made, held for rights, for a password, refused for a wrong
// one, or failed; with what the change weakens, how long it waits and which
// settings need the engine restarted. A settings save answers the
// transaction's one outcome as it is (FromEdit), and the page acts on it.
// Thread safety: plain values and pure functions.
#pragma once

#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/configfile/edit.h"

namespace brisel::ui {

struct SaveResult {
  bool ok = false, needsElevation = false, needsPassword = false, wrongPassword = false;
  std::string error;
  std::vector<std::string> delayed;
  std::string delay;
  std::vector<std::string> restartRequired;
  // The settings transaction's outcome in one word ("written", "held",
  // "needsSecret", "wrongSecret", "needsElevation", "refused",
  // "toConfirm"); empty for answers that are not a settings save.
  std::string outcome;
  std::string secret;                // "password" or "partner" when the change asks for one
  std::vector<std::string> weakens;  // how the change weakens protection
  std::string heldUntil;             // RFC 3339, when held
};

// Its JSON form, the page's record; a method may answer a SaveResult as it is.
void to_json(Json& j, const SaveResult& r);

// The saves that answer more than a save result: its keys, then their own.
// Adding a partner: whether the first code was wrong, and the backup codes
// (shown this once).
struct PartnerAdded {
  SaveResult save;
  bool wrongCode = false;
  std::vector<std::string> backup;
};
void to_json(Json& j, const PartnerAdded& a);

// Removing a partner: when it takes effect ("" when not held).
struct PartnerRemoving {
  SaveResult save;
  std::string removingOn;
};
void to_json(Json& j, const PartnerRemoving& r);

// Applying first-run setup: the changes made, in words.
struct SetupApplied {
  SaveResult save;
  std::vector<std::string> changes;
};
void to_json(Json& j, const SetupApplied& s);

// Turns a change's outcome into the answer, keeping the fields set before:
// no error is ok; no password given, a wrong one, and a refusal for rights
// (with the error's whole text) each have their flag; anything else is its
// text. Failures are logged at warn with `msg`.
SaveResult Finish(const Status& st, SaveResult r, std::string_view msg = "settings operation failed");

// The settings transaction's answer as the page reads it: the
// outcome and the secret named, what it weakens, when a held change lands
// (with delayed and delay, as every held answer says it), the restart keys,
// and the flags and error words Finish gives.
SaveResult FromEdit(const config::EditAnswer& e, std::string_view msg);

}  // namespace brisel::ui
