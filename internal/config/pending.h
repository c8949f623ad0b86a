// The unblock delay and the pending change. An edit that weakens protection
// waits (its hold) as the pending change, "pending-change.json" beside the
// settings file, and is applied when it falls due; later weakening edits are
// folded into it, and a due change is merged over the settings then in force.
// Also the elevated import request that the interface hands the engine.
// Thread safety: pure functions of their arguments (the forms without a time
// read the real clock); the pending change is one base::RecordFile, written
// whole under its lock by the engine and the settings transaction, each of
// which also holds the settings lock from its read to its write.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/duration.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/time.h"
#include "internal/config/change.h"
#include "internal/config/config.h"

namespace brisel::config {

// The least hold of an edit that removes or replaces the partner.
inline constexpr Duration kPartnerGoneHold = Hour * 168;

// How long the edit from c (the settings in force) to next waits: delay,
// raised to seven days when the partner is removed or replaced, then
// lengthened to the time left in a hard moment running at now. 0 or less
// means the edit is not held back.
Duration Hold(const Config& c, const Config& next, Duration delay, Time now);
Duration Hold(const Config& c, const Config& next, Duration delay);

// The hold of an edit whose partner removal the partner agreed to with their
// code: delay, lengthened only by a hard moment running at now.
Duration HoldAgreed(const Config& c, Duration delay, Time now);
Duration HoldAgreed(const Config& c, Duration delay);

// Whether the edit needs the partner's code or the password: Weakens of c
// against next, judged with c's partner put back into next when the partner
// goes (removing the partner alone waits seven days instead of asking).
bool NeedsKey(const Config& c, const Config& next, Time now);
bool NeedsKey(const Config& c, const Config& next);

// The three-way merge: every leaf value that target changed relative to base
// comes from target, every other from current. Sections (and the partner,
// the pause limits and a focus session inside them) merge field by field;
// lists and times are whole leaves; an absent list differs from an empty one.
Config Merge(const Config& base, const Config& current, const Config& target);

// The same walk with every list that target changed merged entry by entry:
// the entries target removed from base are removed from current, those it
// added are added after current's, an entry it edited (matched by its key:
// a plan's id, a rule's program or path, a timed allow's site...) is merged
// field by field, and everything current added or tightened since base
// stays. An entry current dropped stays dropped. Lists whose emptiness
// means "the usual set" (focus and notice groups, bootstrap addresses) are
// whole leaves when a side is empty; no adapters (every adapter) is kept
// when either side widened to it.
Config MergeEntries(const Config& base, const Config& current, const Config& target);
// An edit made from base, laid over the settings stored now: MergeEntries
// of the three, or, when that fails validation (a list grown past its
// limit), Merge of the three.
Config MergeEdit(const Config& base, const Config& current, const Config& edited);

// "no pending settings change": nothing waits.
inline constexpr ErrorKind ErrNoPending{"no pending settings change"};

// The weakening edit that waits for its time.
struct PendingChange {
  Time RequestedAt;                  // "requested_at": when the waiting last started
  Time ApplyAfter;                   // "apply_after": when the change falls due
  std::vector<std::string> Reasons;  // "reasons": how it weakens protection, no repeats
  Config Settings;                   // "settings": the edited settings that wait
  Config Base;                       // "base": the settings the first held edit was made against
  // "pause_asked_at": when the pause waiting in Settings was asked; zero
  // (not written) while none waits, or when it was asked at RequestedAt. A
  // later change folded in restarts the wait but not the pause, so a repeat
  // of the pause is told by its length from here.
  Time PauseAskedAt{};

  // When the pause waiting in Settings was asked: PauseAskedAt, else
  // RequestedAt.
  Time PauseAsked() const { return PauseAskedAt.IsZero() ? RequestedAt : PauseAskedAt; }

  // Base passes the settings validation (a missing base does not).
  bool HasBase() const;
  // The settings to write when the change lands over current (the stored
  // settings then in force): with a base, MergeEntries of Base, current and
  // Settings, so that what the owner added since the change was recorded
  // stays; should that fail validation (a list grown past its limit), the
  // Merge of the three. Without a base, Settings whole.
  Config Delta(const Config& current) const;
  // This change with the weakening change c folded in, at now, with c's hold:
  // new reasons appended, c's edits merged into Settings. A fold that adds a
  // reason restarts the wait at now but never makes the change due earlier
  // than it already was; the pause waiting keeps when it was asked unless c
  // changes it.
  PendingChange Fold(const Change& c, Time now, Duration hold) const;
  // This change with an agreed partner removal taken out; the flag is true
  // when no reason is left (the caller deletes the file).
  std::pair<PendingChange, bool> WithoutPartnerRemoval() const;
  // now is not before ApplyAfter.
  bool Due(Time now) const;
  // ApplyAfter - now rounded to whole seconds (halves away from zero) while
  // not due; 0 once due.
  Duration Remaining(Time now) const;
  // Several lines for people: how long it waits (or that it is due), then
  // the reasons, one "  - <reason>" line each.
  std::string Describe(Time now) const;
};

// The path of pending-change.json in the folder of the settings file.
std::string PendingPath(std::string_view settings_path);

// The JSON form: requested_at, apply_after, reasons, settings, base (always).
Json ToJSON(const PendingChange& p);
// Reads over *p: keys present replace their field, unknown keys are ignored.
// Fails on a wrong type or a time or settings that cannot be read.
[[nodiscard]] Status FromJSON(const Json& j, PendingChange* p);

// A pending change that cannot be decoded or holds invalid settings.
inline constexpr ErrorKind ErrPendingDamaged{"the pending settings change is damaged"};

// Reads the pending change at path (PendingPath) into an empty record and
// validates its Settings. Errors: ErrNoPending when the file is missing;
// "reading pending change: <cause>"; "parsing pending change {:?}: <cause>"
// and "pending change holds invalid settings: <cause>", both of kind
// ErrPendingDamaged.
[[nodiscard]] Result<PendingChange> LoadPending(const std::string& path);
// LoadPending for a writer about to fold into the change or replace it: a
// file whose text cannot be used (ErrPendingDamaged) is first moved aside to
// "<path>.damaged", kept for a person to look at rather than written over,
// and the error then ends "; it was moved aside to {:?}" (or "; it could
// not be moved aside: <cause>"). Run it under the settings lock.
[[nodiscard]] Result<PendingChange> LoadPendingToChange(const std::string& path);
// Writes the change to path whole (indented, one final new line) through
// "<path>.tmp", creating the folder when needed, under the file's lock.
[[nodiscard]] Status SavePending(const std::string& path, const PendingChange& p);
// Deletes the file at path under its lock; a file already gone counts as
// deleted.
[[nodiscard]] Status RemovePending(const std::string& path);

// What the interface hands the engine for an elevated save. The password is
// a secret: it travels only in the request file and is never logged.
struct ImportRequest {
  std::string Password;    // "password", not when empty: password or partner code
  Config Settings;         // "settings", always: the whole new settings record
  std::string PartnerKey;  // "partner_key", not when empty: raw JSON of the partner's key record
  // "base", not when absent: the stored settings the edit started from, so
  // the engine saves MergeEntries(base, stored, settings) and keeps what
  // changed since (a pause from the tray, another window's edit).
  std::optional<Config> Base = std::nullopt;
  // "nonce", not when empty: random text the engine does not read. The
  // window passes the request's digest on the engine's command line, and
  // the nonce keeps that digest from being a way to test guesses of the
  // password by anyone who can see the command line.
  std::string Nonce{};

  // The request as JSON indented by two spaces with a final new line.
  // Error: "encoding request: <cause>" (for example a partner key that is not
  // JSON).
  [[nodiscard]] Result<std::string> Encode() const;
};

// Reads an encoded request: it must be a JSON object with a "settings" key;
// the settings (and a base) are read over Default and validated. Errors:
// "parsing import request: <cause>", "import request has no settings",
// "import request holds invalid settings: <cause>".
[[nodiscard]] Result<ImportRequest> DecodeImportRequest(std::string_view text);

}  // namespace brisel::config
