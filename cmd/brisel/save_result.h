// What every changing bound method answers, in a form the page's save flow
// can act on: made, held for rights, for a password, refused for a wrong
// one, or failed; with what the change weakens, how long it waits and which
// settings need the engine restarted.
// Thread safety: plain values and pure functions.
#pragma once

#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json.h"

namespace brisel::ui {

struct SaveResult {
  bool ok = false, needsElevation = false, needsPassword = false, wrongPassword = false;
  std::string error;
  std::vector<std::string> delayed;
  std::string delay;
  std::vector<std::string> restartRequired;
};

// Its JSON form, the page's record; a method may answer a SaveResult as it is.
void to_json(Json& j, const SaveResult& r);

// Turns a change's outcome into the answer, keeping the fields set before:
// no error is ok; no password given, a wrong one, and a refusal for rights
// (with the error's whole text) each have their flag; anything else is its
// text. Failures are logged at warn with `msg`.
SaveResult Finish(const Status& st, SaveResult r, std::string_view msg = "settings operation failed");

}  // namespace brisel::ui
