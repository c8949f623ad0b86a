// How a settings change is made: one transaction for the window's save and
// its dry run, the elevated import, the commands and the engine's own
// write-back (WriteBack below). Under the settings
// lock the stored record is read once; the edit is merged with the record
// it was made from (what changed since stays), the keep steps run (a hard
// moment is never shortened, the newer focus session stays, and where the
// writer may not touch them the password and the partner stay as stored),
// the one gate (partner::Gate) judges it against the settings in force,
// it is validated and written atomically. The answer is one typed outcome
// with what the change weakens, how long it is held back, which secret the
// gate asks for and which settings need the engine restarted. A held
// change is recorded as the pending change (pending-change.json) exactly
// as the engine records a weakening edit, folded into one already
// waiting, and the settings file is left as it is, so it never holds a
// change the engine would refuse; the engine's pending-change watch lands
// it when it falls due. A partner
// removal the partner agreed to with their code (a release recorded
// beside the settings) waits only the unblock delay, as the engine holds
// it. A pause meets the day's pause limits here, as the engine meets
// them: one past them is refused, and one held is counted in the day's
// pauses (the engine never sees it in the file to count it).
// Thread safety: safe for concurrent use; transactions on one file run one
// after the other under its lock.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/time.h"
#include "internal/config/config.h"
#include "internal/partner/gate.h"

namespace brisel::config {

// The one vocabulary of a change's outcome.
enum class EditOutcome {
  kWritten,         // in the file, in force at once
  kHeld,            // held back until HeldUntil: recorded as the pending change, the file unchanged
  kNeedsSecret,     // the password or a partner's code is needed and none was given
  kWrongSecret,     // the password or code given is wrong (or the lock-out)
  kNeedsElevation,  // the file (or the partner key) needs administrator rights
  kRefused,         // anything else: invalid settings, an unreadable file, ...
  kToConfirm,       // it weakens protection and the writer asked first: judged, nothing written
};

// Which secret the gate asks for, when it asks at all.
enum class EditSecret {
  kNone,
  kPassword,     // the settings password
  kPartnerCode,  // a code from the accountability partner's phone
};

struct EditRequest {
  std::optional<Config> Base;  // the stored record the edit started from
  Config Edited;               // the record as the writer wants it
  std::string Secret;          // the password or a partner's code typed, if any
  Time Now;
  bool DryRun = false;         // every step but the write
  // A change that weakens protection is judged as a dry run and answered
  // kToConfirm, so a quiet save never takes protection away unasked; one
  // that weakens nothing is made as usual.
  bool AskFirst = false;
  bool KeepSecrets = true;     // the password hash and the partner stay as stored
  // The stored record has never been in force: the engine has not run
  // with it, so it keeps no last good copy to hold a change back against
  // at its start. Nothing is held then (there is nothing to weaken); the
  // gate still asks its secret.
  bool NotYetInForce = false;
  // Run after the gate and validation, before the write, with the stored
  // record and the one to be written (the elevated import records a
  // partner's release and key there); its error refuses the change.
  std::function<Status(const Config& stored, const Config& next)> BeforeWrite;
  // Which check the gate makes: the password commands ask the key in force.
  partner::Road Road = partner::Road::kChange;
  // The engine's own write-back (the file put back to the settings in
  // force, a due held change landed, a first file or the last good copy
  // written): not a person's edit, so nothing is kept, gated or held.
  // With Base, Edited is laid over the stored record (MergeEdit), so what
  // another writer saved since Base stays; without Base, or when the
  // stored record cannot be read, Edited is written whole.
  bool WriteBack = false;
};

struct EditAnswer {
  EditOutcome Outcome = EditOutcome::kRefused;
  bool Judged = false;                       // the stored record was read and the edit judged
  Status Result = brisel::Ok();                    // the refusal, in the gate's and the writer's words
  Config Next;                               // the record written (or, in a dry run, that would be)
  std::vector<std::string> Weakens;          // how it weakens protection (Weakens at Now)
  Duration Hold;                             // how long it is held back; 0 when not
  std::vector<std::string> RestartRequired;  // keys needing an engine restart
  EditSecret Secret = EditSecret::kNone;     // what the gate asks for; kNone when it asks nothing
  Time At;                                   // the request's Now, from which Hold counts
  // A held change, as the pending change records it with this one folded
  // in: since when it waits and when it lands. AlreadyWaiting: the same
  // change was waiting already, so nothing new was recorded.
  Time WaitingSince;
  Time WaitingUntil;
  bool AlreadyWaiting = false;
  bool Done() const { return Outcome == EditOutcome::kWritten || Outcome == EditOutcome::kHeld; }
  Time HeldUntil(Time now) const { return now.Add(Hold); }
};

// The record an edit writes over stored: the edit merged with its base when
// given (MergeEdit), then the keep steps.
Config EditedOver(const Config& stored, const EditRequest& r);

// Reads the stored record as the transaction does: the defaults, without
// an error, when the file does not exist.
[[nodiscard]] Result<Config> ReadStored(const std::string& path, Time now);

// Whether next asks again for the pause that waits as the pending change
// beside the settings file at path (as long, within the minute of grace,
// from when the change waiting was last requested), whatever else waits
// with it. That pause took its place in the day's pauses when it was held,
// so a repeat is neither judged against them nor counted again.
[[nodiscard]] bool PauseWaitsAlready(const std::string& path, const Config& next, Time now);

// The transaction on the settings file at path.
EditAnswer Edit(const std::string& path, const EditRequest& r);

}  // namespace brisel::config
