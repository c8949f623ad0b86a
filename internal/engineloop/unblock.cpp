#include "internal/engineloop/unblock.h"

#include "internal/base/file.h"
#include "internal/base/file_lock.h"
#include "internal/base/log.h"
#include "internal/config/hardmoment.h"
#include "internal/config/pending.h"
#include "internal/configfile/store.h"
#include "internal/config/weaken.h"
#include "internal/config/enforced.h"
#include "internal/engineloop/protect.h"
#include "internal/guard/acl.h"

namespace brisel::engineloop {
namespace {

// Points the settings watcher back at c, so the next edit is judged
// against it.
void resetWatcher(const Running& state, const config::Config& c) {
  if (std::shared_ptr<Watcher> w = state.Watcher()) w->Reset(c);
}

}  // namespace

bool UnblockDelay::Defer(const config::Change& c) {
  const Time t = clock_.Now();
  // The delay of the settings in force before the change, never the view
  // the change would publish: an edit must not shorten its own wait.
  const config::Config old_enforced = config::Enforced(c.Old, t);
  const Duration delay = old_enforced.Protection.UnblockDelay;
  Duration hold = config::Hold(old_enforced, c.New, delay, t);
  const std::string settings_path = state_.Path();
  const std::string pending_path = config::PendingPath(settings_path);

  if (old_enforced.PartnerGone(c.New) &&
      hooks_.PartnerReleased && hooks_.PartnerReleased(settings_path, t, old_enforced.Protection)) {
    hold = config::HoldAgreed(old_enforced, delay, t);
    dropPartnerRemoval(pending_path);
    log::Info("the accountability partner agreed to being removed, with their code");
  }
  if (c.Weakens.empty() || hold <= Duration()) return false;

  // The pending change is read, folded and saved under the settings lock,
  // as the interface's settings transaction records a change it holds back:
  // neither writer loses the other's edit.
  auto held = LockSettings(settings_path);
  config::PendingChange p{t, t + hold, c.Weakens, c.New, c.Old};
  auto waiting = config::LoadPendingToChange(pending_path);
  if (waiting) {
    p = waiting->Fold(c, t, hold);
  } else if (!Is(waiting.error(), config::ErrNoPending)) {
    log::Error("the waiting settings change could not be read, so it is replaced by this one rather than "
               "merged with it",
               {{"err", waiting.error()}});
  }
  return record(c, p, pending_path);
}

// Saves the pending change and puts the settings file back. When the
// pending change cannot be saved, the file keeps the edit (so nothing the
// owner asked for is lost) and the watcher is pointed back at the settings
// in force, so the next edit is still judged against them.
bool UnblockDelay::record(const config::Change& c, const config::PendingChange& p, const std::string& pending_path) {
  const std::string settings_path = state_.Path();
  if (auto st = config::SavePending(pending_path, p); !st) {
    log::Error("could not record the pending change; the edit was not applied",
               {{"err", st.error()}, {"path", settings_path}});
    log::Warn("the settings file keeps the edit; it will be held back again when the file is next changed or "
              "the service starts",
              {{"path", settings_path}});
    resetWatcher(state_, c.Old);
    return true;
  }
  // Only the held edit goes back, laid over the file as stored now: a change
  // another writer saved since the watcher read the edit stays.
  if (auto wrote = saveSettingsOver(settings_path, c.New, c.Old); !wrote) {
    log::Error("could not revert the settings file; it now disagrees with what is enforced",
               {{"err", wrote.error()}});
  } else if (*wrote == c.Old) {
    resetWatcher(state_, c.Old);
  } else if (std::shared_ptr<Watcher> w = state_.Watcher()) {
    w->Reread(c.Old);  // the other writer's change is judged at the next poll
  }
  const Time t = clock_.Now();
  log::Warn("settings change held back by the unblock delay",
            {{"applies_in", p.Remaining(t)},
             {"applies_at", p.ApplyAfter.RFC3339Seconds()},
             {"reasons", p.Reasons}});
  return true;
}

std::optional<FileLock> UnblockDelay::LockSettings(const std::string& settings_path) {
  if (settings_path.empty()) return std::nullopt;
  auto held = FileLock::For(settings_path);
  if (held) return std::move(*held);
  log::Error("could not take the settings lock; the pending change is handled without it", {{"err", held.error()}});
  return std::nullopt;
}

void UnblockDelay::dropPartnerRemoval(const std::string& pending_path) {
  auto p = config::LoadPending(pending_path);
  if (!p) return;
  auto [reduced, nothing_left] = p->WithoutPartnerRemoval();
  Status st = nothing_left ? config::RemovePending(pending_path) : config::SavePending(pending_path, reduced);
  if (!st) {
    log::Error("could not take the partner's removal out of the waiting change; it will still land when that "
               "change does",
               {{"err", st.error()}});
  }
}

config::Config UnblockDelay::DeferAtStart(const std::string& settings_path, const config::Config& loaded) {
  std::optional<config::Config> last_good = hooks_.LastGood ? hooks_.LastGood() : std::nullopt;
  if (!last_good) return loaded;
  const Time t = clock_.Now();
  // At start no step has published a view yet; the delay is the one of the
  // last settings that worked, which the file is judged against.
  const config::Config enforced = config::Enforced(*last_good, t);
  const Duration hold = config::Hold(enforced, loaded, enforced.Protection.UnblockDelay, t);
  std::vector<std::string> reasons = config::Weakens(*last_good, loaded, t);
  if (reasons.empty() || hold <= Duration()) return loaded;

  auto held = LockSettings(settings_path);
  const std::string pending_path = config::PendingPath(settings_path);
  config::PendingChange p{t, t + hold, reasons, loaded, *last_good};
  auto waiting = config::LoadPendingToChange(pending_path);
  if (waiting) {
    config::Change c = config::NewChange(*last_good, loaded, t);
    c.Weakens = reasons;
    p = waiting->Fold(c, t, hold);
  } else if (!Is(waiting.error(), config::ErrNoPending)) {
    log::Error("a waiting settings change could not be read at start, so it is replaced by the one found in the "
               "file rather than merged with it",
               {{"err", waiting.error()}});
  }
  if (auto st = config::SavePending(pending_path, p); !st) {
    log::Error("could not record the held-back change found at start; running with the settings file as written",
               {{"err", st.error()}});
    return loaded;
  }
  // Only the held edit goes back, laid over the file as stored under the
  // lock: a change another writer saved after the start read the file
  // stays, and the watcher judges it at its first poll.
  if (auto wrote = saveSettingsOver(settings_path, loaded, *last_good); !wrote) {
    log::Error("could not put the settings file back to what is enforced at start; it now disagrees with what "
               "the service is running",
               {{"err", wrote.error()}});
  }
  log::Warn("the settings file weakens protection compared with the last settings that worked, so it is held "
            "back by the unblock delay",
            {{"applies_in", p.Remaining(t)},
             {"applies_at", p.ApplyAfter.RFC3339Seconds()},
             {"reasons", reasons}});
  return *last_good;
}

// Under the settings lock from the read of the pending change to its
// removal: a change the interface holds back at this moment is folded in
// before the read or waits for the next one, never deleted unapplied.
std::optional<config::Change> UnblockDelay::Land() {
  const std::string settings_path = state_.Path();
  const std::string pending_path = config::PendingPath(settings_path);
  if (!FileExists(pending_path)) return std::nullopt;
  auto held = LockSettings(settings_path);
  auto p = config::LoadPendingToChange(pending_path);
  if (!p) {
    if (Is(p.error(), config::ErrNoPending)) return std::nullopt;
    log::Error("pending change is unreadable; discarding it, and it is not applied", {{"err", p.error()}});
    // Moved aside for a look when it could be; otherwise it must still go,
    // or every poll would meet it again.
    if (FileExists(pending_path)) {
      if (auto st = config::RemovePending(pending_path); !st) {
        log::Error("removing the unreadable pending change", {{"err", st.error()}});
      }
    }
    return std::nullopt;
  }
  const Time t = clock_.Now();
  if (!p->Due(t) || !Trustworthy(settings_path)) return std::nullopt;
  const config::Config current = state_.Settings();
  if (config::HardMomentOn(current.Protection, t)) return std::nullopt;

  log::Warn("unblock delay elapsed; applying the held-back change",
            {{"requested_at", p->RequestedAt.RFC3339Seconds()},
             {"recorded_reasons", p->Reasons},
             {"weakens_now", config::Weakens(current, p->Delta(current), t)}});
  // Laid over the file as stored now: an edit saved since the engine last
  // read it (a hard moment a command started) is kept and applied with it.
  auto wrote = saveSettingsOver(settings_path, current, p->Delta(current));
  if (!wrote) {
    log::Error("could not write the held-back change to the settings file", {{"err", wrote.error()}});
    return std::nullopt;
  }
  const config::Config& target = *wrote;
  resetWatcher(state_, target);
  if (auto st = config::RemovePending(pending_path); !st) {
    log::Error("removing the applied pending change", {{"err", st.error()}});
  }
  config::Change c = config::NewChange(current, target, t);
  c.Weakens.clear();  // applied at once: neither held again nor counted as a pause
  return c;
}

bool UnblockDelay::Trustworthy(const std::string& settings_path) {
  const std::string dir = DirName(settings_path);
  auto report = guard::Inspect(dir);
  if (!report) {
    log::Error("cannot read the data directory's permissions, so a held-back settings change will not be applied",
               {{"err", report.error()}});
    return false;
  }
  if (!report->Exists || !report->UsersCanWrite) return true;
  const Time t = clock_.Now();
  {
    std::lock_guard lk(mu_);
    if (!warnedAt_.IsZero() && t - warnedAt_ <= kPendingWarnEvery) return false;
    warnedAt_ = t;
  }
  log::Error("refusing to apply a held-back settings change: any user can create files in the data directory, "
             "so a change recorded there cannot be trusted to be one somebody actually asked for. The change is "
             "still waiting and will apply once this is fixed.",
             {{"directory", dir}, {"fix", "brisel-svc -protect-settings (elevated)"}});
  return false;
}

}  // namespace brisel::engineloop
