#include "internal/configfile/edit.h"

#include <cerrno>
#include <optional>

#include <nlohmann/json.hpp>

#include "internal/base/file.h"
#include "internal/base/file_lock.h"
#include "internal/base/log.h"
#include "internal/config/change.h"
#include "internal/config/enforced.h"
#include "internal/config/focus.h"
#include "internal/config/hardmoment.h"
#include "internal/config/pending.h"
#include "internal/config/weaken.h"
#include "internal/configfile/store.h"
#include "internal/guard/password.h"
#include "internal/partner/gate.h"
#include "internal/partner/partner.h"
#include "internal/platform/winerror.h"

namespace brisel::config {
namespace {

bool forWantOfRights(const Error& err) {
  return platform::IsWinError(err, platform::kErrorAccessDenied) || IsErrno(err, EACCES) || IsErrno(err, EPERM);
}

EditOutcome outcomeOf(const Error& err) {
  if (Is(err, partner::ErrNoPassword)) return EditOutcome::kNeedsSecret;
  if (Is(err, guard::ErrIncorrectPassword)) return EditOutcome::kWrongSecret;
  if (Is(err, ErrSavedUnprotected)) return EditOutcome::kWritten;
  if (forWantOfRights(err)) return EditOutcome::kNeedsElevation;
  return EditOutcome::kRefused;
}

EditAnswer refused(EditAnswer a, const Error& err) {
  a.Outcome = outcomeOf(err);
  a.Result = Fail(err);
  return a;
}

// The secret the gate asks for the change from stored to next, if any:
// the partner's code while a partner is in force and the change takes
// protection away, else the password (which guards its own change).
EditSecret secretAsked(const Config& in_force, const Config& stored, const Config& next, Time now,
                       partner::Road road) {
  if (!partner::GateAsks(stored, next, now, road)) return EditSecret::kNone;
  if (road == partner::Road::kStoredPassword) return EditSecret::kPassword;
  const bool code = in_force.Protection.Partner.Set() &&
                    (road == partner::Road::kKeyInForce || NeedsKey(stored, next, now));
  return code ? EditSecret::kPartnerCode : EditSecret::kPassword;
}

// Whether the edit starts a pause or makes a running one longer: what the
// day's pause limits count, as the engine counts them.
bool startsOrLengthensPause(const Config& stored, const Config& next, Time now) {
  const Time until = next.Filtering.PauseUntil;
  return !until.IsZero() && now < until && stored.Filtering.PauseUntil < until;
}

// The day's pause limits in force, when the edit's pause meets any.
std::optional<PauseLimits> pauseLimits(const Config& in_force, const Config& stored, const Config& next, Time now) {
  const PauseLimits& l = in_force.Protection.Pauses;
  if (!startsOrLengthensPause(stored, next, now) || IsZero(l)) return std::nullopt;
  return l;
}

// A damaged count counts from nothing, as the engine and the window do.
PauseLog readPauseLog(const std::string& path) {
  auto log = ReadPauseLog(DirName(path));
  if (log) return *log;
  log::Error("the pause count could not be read; counting from nothing", {{"err", log.error()}});
  return PauseLog{};
}

// A pause asked for again while the same pause waits: the new one ends
// later only by the time between the two requests, so it is the pause
// already waiting, not a second pause to count or to restart the wait for,
// whatever else waits with it, folded in before the pause or after it. The
// lengths agree within a minute, the grace a pause's length is judged
// with; the waiting one's is measured from when it was asked, not from the
// wait's last restart.
bool samePauseAgain(const PendingChange& was, const Config& next, Time now) {
  const Time waiting = was.Settings.Filtering.PauseUntil, asked = next.Filtering.PauseUntil;
  if (waiting.IsZero() || asked.IsZero()) return false;
  const Duration apart = waiting.Sub(was.PauseAsked()) - asked.Sub(now);
  return apart < Minute && apart > -Minute;
}

// A pause past the day's limits is refused here, before it reaches the
// file: the engine would take it out again.
Status pauseAllowed(const std::string& path, const Config& in_force, const Config& stored, const Config& next,
                    Time now) {
  std::optional<PauseLimits> limits = pauseLimits(in_force, stored, next, now);
  if (!limits) return Ok();
  // The pause already waiting took its place in the day's pauses when it
  // was held; asked again it meets only the longest pause.
  if (limits->PerDay > 0 && PauseWaitsAlready(path, next, now)) limits->PerDay = 0;
  return CheckPause(*limits, readPauseLog(path), now, next.Filtering.PauseUntil);
}

// A held pause never reaches the file, so the engine never sees it to
// count: it is counted against the day's pauses here, as the engine counts
// one it holds back.
void countHeldPause(const std::string& path, const Config& stored, const Config& next, Time now) {
  if (!pauseLimits(Enforced(stored, now), stored, next, now)) return;
  if (auto day = CountPause(DirName(path), now); !day) {
    log::Error("could not record the pause in the day's count", {{"err", day.error()}});
  }
}

// Judged against the record stored now: the gate and validation, then
// what it weakens and how long it would wait.
EditAnswer judge(const std::string& path, const Config& stored, const EditRequest& r) {
  EditAnswer a;
  a.Judged = true;
  a.At = r.Now;
  a.Next = EditedOver(stored, r);
  a.RestartRequired = RestartRequired(stored, a.Next);
  a.Weakens = Weakens(stored, a.Next, r.Now);
  const Config in_force = Enforced(stored, r.Now);
  const Duration hold = Hold(in_force, a.Next, in_force.Protection.UnblockDelay, r.Now);
  if (!a.Weakens.empty() && hold > Duration(0) && !r.NotYetInForce) a.Hold = hold;
  a.Secret = secretAsked(in_force, stored, a.Next, r.Now, r.Road);
  if (r.AskFirst && !a.Weakens.empty()) {
    // Asked first: nothing is checked that a person has not confirmed.
    if (Status st = a.Next.Validate(); !st) return refused(std::move(a), st.error());
    a.Outcome = EditOutcome::kToConfirm;
    return a;
  }
  if (r.DryRun) {
    // A dry run checks no secret: a wrong one would count towards the
    // lock-out of a question that only asks.
    if (partner::GateAsks(stored, a.Next, r.Now, r.Road)) {
      return refused(std::move(a), Error(partner::ErrNoPassword));
    }
  } else if (Status st = partner::Gate(partner::KeyPath(path), stored, a.Next, r.Secret, r.Now, r.Road); !st) {
    return refused(std::move(a), st.error());
  }
  if (Status st = pauseAllowed(path, in_force, stored, a.Next, r.Now); !st) return refused(std::move(a), st.error());
  if (Status st = a.Next.Validate(); !st) return refused(std::move(a), st.error());
  a.Outcome = a.Hold > Duration(0) ? EditOutcome::kHeld : EditOutcome::kWritten;
  return a;
}

// Whether two pending changes are recorded alike.
bool recordedAlike(const PendingChange& a, const PendingChange& b) { return ToJSON(a) == ToJSON(b); }

// Records the held change as the engine records a weakening edit it holds
// back, the settings file left as it is: a pending change already waiting
// takes this one folded in, as a second weakening edit is. An agreed
// partner removal first takes the partner's unagreed removal out of the
// change waiting, as the engine does. The answer takes since when the
// change waits and when it lands; one that was waiting already is not
// recorded again. *pause_again: the edit's pause is the one waiting.
Status holdBack(const std::string& path, const Config& stored, EditAnswer& a, Time now, bool agreed,
                bool* pause_again) {
  const std::string pending_path = PendingPath(path);
  PendingChange p{now, now.Add(a.Hold), a.Weakens, a.Next, stored};
  auto waiting = LoadPendingToChange(pending_path);
  const std::optional<PendingChange> was = waiting ? std::optional<PendingChange>(*waiting) : std::nullopt;
  if (waiting && agreed) {
    auto [reduced, nothing_left] = waiting->WithoutPartnerRemoval();
    if (nothing_left) waiting = Fail(Error(ErrNoPending));
    else waiting = reduced;
  }
  *pause_again = waiting && samePauseAgain(*waiting, a.Next, now);
  if (waiting) {
    Change c = NewChange(stored, a.Next, now);
    c.Weakens = a.Weakens;
    if (*pause_again) {
      // The pause as it waits, with its reason as recorded: what else the
      // edit changes is folded in as usual, and an edit that brings nothing
      // else is the change already waiting.
      a.Next.Filtering.PauseUntil = waiting->Settings.Filtering.PauseUntil;
      Config rest = a.Next;
      rest.Filtering.PauseUntil = stored.Filtering.PauseUntil;
      c = NewChange(stored, a.Next, now);
      c.Weakens = Weakens(stored, rest, now);
    }
    p = waiting->Fold(c, now, a.Hold);
  } else if (!Is(waiting.error(), ErrNoPending)) {
    log::Error("the waiting settings change could not be read, so it is replaced by this one rather than "
               "merged with it",
               {{"err", waiting.error()}});
  }
  a.WaitingSince = p.RequestedAt;
  a.WaitingUntil = p.ApplyAfter;
  a.AlreadyWaiting = was && recordedAlike(*was, p);
  if (a.AlreadyWaiting) return Ok();
  return SavePending(pending_path, p);
}

// A partner removal the partner agreed to with their code (the release
// record beside the settings) waits only the unblock delay (or the hard
// moment), as the engine holds it. Held, the release is used up here and
// the removal waits as the pending change; with nothing to wait for, the
// file takes it and the release stays for the engine to consume. Answers
// whether the removal was agreed.
bool agreedRemoval(const std::string& path, const Config& stored, EditAnswer& a, Time now) {
  const Config in_force = Enforced(stored, now);
  if (!in_force.PartnerGone(a.Next) || !FileExists(partner::ReleasePath(path))) return false;
  const Duration agreed = HoldAgreed(in_force, in_force.Protection.UnblockDelay, now);
  if (agreed <= Duration(0)) {
    a.Outcome = EditOutcome::kWritten;
    a.Hold = Duration();
    return true;
  }
  if (!partner::Released(partner::ReleasePath(path), partner::KeyPath(path), now, in_force.Protection)) return false;
  a.Hold = agreed;
  return true;
}

// The write of a judged edit: a held one (a pause too, counted here)
// waits as the pending change, so the file never holds a change the engine
// would refuse; anything else replaces the file.
Status write(const std::string& path, const Config& stored, EditAnswer& a, Time now) {
  if (a.Outcome != EditOutcome::kHeld) return Save(path, a.Next);
  const bool agreed = agreedRemoval(path, stored, a, now);
  if (a.Outcome == EditOutcome::kWritten) return Save(path, a.Next);
  bool pause_again = false;
  if (Status st = holdBack(path, stored, a, now, agreed, &pause_again); !st) return st;
  if (!a.AlreadyWaiting && !pause_again) countHeldPause(path, stored, a.Next, now);
  return Ok();
}

// The engine's write-back: Edited over the stored record when Base is
// given and the record reads, else Edited whole; validated and written.
EditAnswer writeBack(const std::string& path, const EditRequest& r) {
  EditAnswer a;
  a.At = r.Now;
  a.Next = r.Edited;
  if (r.Base) {
    auto stored = ReadStored(path, r.Now);
    if (stored) a.Next = MergeEdit(*r.Base, *stored, r.Edited);
    a.Judged = stored.has_value();
  }
  Status st = r.DryRun ? a.Next.Validate() : Save(path, a.Next);
  if (!st) return refused(std::move(a), st.error());
  a.Outcome = EditOutcome::kWritten;
  return a;
}

}  // namespace

bool PauseWaitsAlready(const std::string& path, const Config& next, Time now) {
  auto waiting = LoadPending(PendingPath(path));
  return waiting && samePauseAgain(*waiting, next, now);
}

Result<Config> ReadStored(const std::string& path, Time now) {
  Config c;
  if (Status st = LoadAt(path, now, &c); !st && !Is(st.error(), ErrNoSettingsFile)) return Fail(st.error());
  return c;
}

Config EditedOver(const Config& stored, const EditRequest& r) {
  Config n = KeepFocus(stored, r.Base ? MergeEdit(*r.Base, stored, r.Edited) : r.Edited);
  // An edit never shortens a running hard moment.
  if (stored.Protection.HardMomentUntil > n.Protection.HardMomentUntil) {
    n.Protection.HardMomentUntil = stored.Protection.HardMomentUntil;
  }
  if (r.KeepSecrets) {
    // The partner and the password change only through their own
    // operations, each with its own check.
    n.Protection.Partner = stored.Protection.Partner;
    n.Protection.PasswordHash = stored.Protection.PasswordHash;
  }
  return n;
}

EditAnswer Edit(const std::string& path, const EditRequest& r) {
  auto lock = FileLock::For(path);
  if (!lock) return refused(EditAnswer{}, lock.error());
  if (r.WriteBack) return writeBack(path, r);
  auto stored = ReadStored(path, Time::Now());
  if (!stored) return refused(EditAnswer{}, stored.error());
  EditAnswer a = judge(path, *stored, r);
  if (!a.Done() || r.DryRun) return a;
  if (r.BeforeWrite) {
    if (Status st = r.BeforeWrite(*stored, a.Next); !st) return refused(std::move(a), st.error());
  }
  if (Status st = write(path, *stored, a, r.Now); !st) {
    const EditOutcome kept = a.Outcome;
    a = refused(std::move(a), st.error());
    // Saved, only its access list not restored: done, with the warning.
    if (a.Outcome == EditOutcome::kWritten) a.Outcome = kept;
  }
  return a;
}

}  // namespace brisel::config
