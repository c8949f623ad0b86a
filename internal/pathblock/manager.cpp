// The block manager: bringing the machine in line with the path rules,
// restoring, and reporting what is in force.
#include "internal/pathblock/manager.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>

#include <fmt/format.h>

#include "internal/base/file.h"
#include "internal/base/log.h"
#include "internal/base/number.h"
#include "internal/base/text.h"
#include "internal/pathblock/deny.h"
#include "internal/pathrules/winpath.h"
#include "internal/platform/file_handle.h"
#include "internal/platform/folders.h"

namespace brisel::pathblock {
namespace {

std::string normKey(std::string_view path) { return pathrules::lowerUnicode(pathrules::Normalize(path)); }

bool gone(const std::string& path) {
  auto native = platform::ToNativePath(path);
  struct stat st;
  return !native || ::stat(native->c_str(), &st) != 0;
}

}  // namespace

Manager::Manager(std::string snapshot_path, pathrules::Machine m) : path_(std::move(snapshot_path)), m_(std::move(m)) {}

namespace {

// The outcome of an Apply that passed over what failed.
Status outcome(const std::vector<Failure>& failed) {
  if (failed.empty()) return Ok();
  if (failed.size() == 1) return Fail(failed.front().Err);
  std::string each;
  for (const Failure& f : failed) each += (each.empty() ? "" : "; ") + f.Err.Message();
  return Fail(Errorf("{} of the folder and file blocks could not be brought in line: {}", failed.size(), each));
}

}  // namespace

Status Manager::Apply(const std::vector<pathrules::Rule>& rules, std::vector<Failure>* failed_out) {
  std::vector<Failure> failed;
  // Refused rules are still wanted (their records stay as they are), but
  // nothing is placed for them.
  std::vector<const pathrules::Rule*> placeable;
  for (const pathrules::Rule& r : rules) {
    if (Status st = Check(r.Path, m_); !st) failed.push_back({pathrules::Normalize(r.Path), st.error()});
    else placeable.push_back(&r);
  }
  auto report = [&](Status st) {
    if (failed_out) *failed_out = failed;
    return st;
  };
  auto lock = lockSnapshot();
  if (!lock) return report(Fail(lock.error()));
  auto loaded = loadTrusted();
  if (!loaded && !Is(loaded.error(), ErrNoSnapshot)) return report(Fail(loaded.error()));
  std::vector<Record> records = loaded ? std::move(*loaded) : std::vector<Record>{};
  std::map<std::string, const pathrules::Rule*> wanted;
  for (const pathrules::Rule& r : rules) wanted[normKey(r.Path)] = &r;

  std::vector<Record> kept;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const Record rec = records[i];
    auto it = wanted.find(normKey(rec.Path));
    if (it != wanted.end() && it->second->Who() == rec.Audience) {
      kept.push_back(rec);
      continue;
    }
    Status st = restoreOne(records, i);
    if (st) continue;
    kept.push_back(rec);
    if (!Is(st.error(), ErrKept)) failed.push_back({rec.Path, st.error()});
  }
  for (Record& rec : kept) {
    auto it = wanted.find(normKey(rec.Path));
    if (it == wanted.end() || it->second->Who() != rec.Audience) continue;
    if (!Check(rec.Path, m_)) continue;  // its rule's refusal is said already
    if (Status st = finishInterrupted(rec); !st) failed.push_back({rec.Path, st.error()});
  }
  for (const pathrules::Rule* r : placeable) {
    auto placed = [&](const Record& k) { return pathrules::eq(k.Path, r->Path); };
    if (std::any_of(kept.begin(), kept.end(), placed)) continue;
    if (auto rec = blockOne(*r, &kept); !rec) failed.push_back({pathrules::Normalize(r->Path), rec.error()});
  }
  if (Status st = save(kept); !st) return report(st);
  return report(outcome(failed));
}

Result<Record> Manager::blockOne(const pathrules::Rule& r, std::vector<Record>* records) const {
  const std::string path = pathrules::Normalize(r.Path);
  // With the restore privilege an elevated process may place a block inside
  // a folder that is blocked already, whose deny entries take WRITE_DAC
  // from every user, administrators included.
  std::optional<Opened> opened;
  if (Status st = withRestorePrivilege([&]() -> Status {
        auto o = openAsItself(path, m_);
        if (!o) return Fail(o.error());
        opened = std::move(*o);
        return Ok();
      });
      !st) {
    return Fail(st.error());
  }
  auto dacl = daclOf(opened->Handle, path);
  if (!dacl) return Fail(dacl.error());
  Record rec{path, r.Who(), dacl->SDDL, dacl->Protected, Time::Now(), opened->Identity, kUnderWayBlock};
  // The record, marked as being placed, goes to disk before the list
  // changes: a block without its record would later be taken for the list
  // from before, and one cut short is known for one.
  records->push_back(rec);
  if (Status st = save(*records); !st) {
    records->pop_back();
    return Fail(st.error());
  }
  if (Status st = denyOn(opened->Handle, path, rec.Audience); !st) {
    records->pop_back();
    if (Status undo = save(*records); !undo) {
      log::Warn("could not drop the record of a block that was not placed", {{"path", path}, {"err", undo.error()}});
    }
    return Fail(st.error());
  }
  records->back().UnderWay.clear();
  rec.UnderWay.clear();
  if (Status st = save(*records); !st) {
    log::Warn("could not note that a block is in place; it is placed again at the next apply",
              {{"path", path}, {"err", st.error()}});
  }
  log::Info("path blocked", {{"path", path}, {"audience", rec.Audience}});
  return rec;
}

Status Manager::finishInterrupted(Record& rec) const {
  // The mark stays while the object cannot be looked at or the block not
  // finished, so that -show-paths goes on telling the truth.
  const bool cut_short = !rec.UnderWay.empty();
  if (gone(rec.Path)) return Ok();
  std::optional<Opened> opened;
  (void)withRestorePrivilege([&]() -> Status {
    auto o = openAsItself(rec.Path, m_);
    if (!o) return Fail(o.error());
    opened = std::move(*o);
    return Ok();
  });
  if (!opened || (!rec.FileID.empty() && opened->Identity != rec.FileID)) return Ok();
  auto dacl = daclOf(opened->Handle, rec.Path);
  if (!dacl) return Ok();
  const bool as_recorded = dacl->SDDL == rec.SDDL && dacl->Protected == rec.Protected;
  // A block or lift cut short after its deny entries went on: written
  // again whole, which takes them to everything below as well. A lift cut
  // short that is wanted again is placed again whatever its list reads now:
  // the list it was putting back carries the system's own marks, so it
  // never reads as recorded, and it is Brisel's doing, not a change made
  // outside.
  bool denied = rec.UnderWay == kUnderWayLift;
  if (cut_short && !as_recorded && !denied) {
    auto d = DeniedTo(rec.Path, rec.Audience);
    if (!d) return Ok();
    denied = *d;
  }
  if (!as_recorded && !denied) {
    rec.UnderWay.clear();  // its list was changed since, outside Brisel
    return Ok();
  }
  if (Status st = denyOn(opened->Handle, rec.Path, rec.Audience); !st) return st;
  rec.UnderWay.clear();
  log::Info("path blocked", {{"path", rec.Path}, {"audience", rec.Audience}});
  return Ok();
}

Status Manager::checkRecord(const Record& r) const {
  if (Status st = Check(r.Path, m_); !st) {
    return Fail(Errorf("refusing to restore the recorded access list of {}: {} (a snapshot naming this path was not "
                       "written by blocking it)",
                       Quote(r.Path), st.error().Message()));
  }
  if (TrimSpace(r.SDDL).empty()) return Fail(Errorf("refusing to restore {}: the record has no access list", Quote(r.Path)));
  if (auto sd = platform::ParseSddl(r.SDDL); !sd) {
    return Fail(Wrapf(sd.error(), "refusing to restore {}: the recorded access list is not a valid security descriptor",
                      Quote(r.Path)));
  }
  return Ok();
}

bool Manager::livesOn(const Record& r) const {
  if (r.FileID.size() != 25 || r.FileID[8] != '-') return false;
  auto volume = ParseHex<uint64_t>(std::string_view(r.FileID).substr(0, 8));
  auto index = ParseHex<uint64_t>(std::string_view(r.FileID).substr(9));
  if (!volume || !index) return false;
  auto found = platform::FindFileById(static_cast<uint32_t>(*volume), *index);
  // When it cannot be told, the object may still be shut.
  if (!found) return true;
  if (!*found) return false;
  auto shut = CarriesBlock(**found, r.Audience);
  return !shut || *shut;
}

Status Manager::restoreOne(std::vector<Record>& all, std::size_t at) const {
  const Record& r = all[at];
  if (gone(r.Path)) {
    // Renamed or moved away, the object stays shut: its record waits for it
    // to come back, as for another object at the path.
    if (livesOn(r)) {
      log::Warn("not unblocking: the blocked folder was moved away and is still shut; the record is kept for when "
                "it comes back",
                {{"path", r.Path}});
      return Fail(Error(ErrKept));
    }
    log::Info("blocked path no longer exists; nothing to restore", {{"path", r.Path}});
    return Ok();
  }
  if (Status st = checkRecord(r); !st) return st;
  // Known for a lift before its list changes, so one cut short is told
  // apart from a deny taken off outside Brisel.
  const std::string was = r.UnderWay;
  all[at].UnderWay = kUnderWayLift;
  if (Status st = save(all); !st) {
    all[at].UnderWay = was;
    return st;
  }
  Status st = restoreDACL(r.Path, r.FileID, r.SDDL, r.Protected, m_);
  if (!st) {
    all[at].UnderWay = was;
    (void)save(all);
    const pathrules::ErrRefused* refusal = As<pathrules::ErrRefused>(st.error());
    if (refusal || Is(st.error(), ErrDifferentObject)) {
      // Something else stands at the path and the object that was shut is
      // gone everywhere (deleted, or replaced by a new file of that name):
      // nothing is shut that the record could give back.
      if (!r.FileID.empty() && !livesOn(r)) {
        log::Info("the blocked object no longer exists, and another stands at its path; nothing to restore",
                  {{"path", r.Path}});
        return Ok();
      }
      log::Warn("not unblocking: the path is no longer the folder that was blocked, and nothing was changed; the "
                "record is kept for when it comes back",
                {{"path", r.Path}, {"reason", refusal ? refusal->Reason : st.error().Message()}});
      return Fail(Error(ErrKept));
    }
    return st;
  }
  log::Info("path unblocked", {{"path", r.Path}});
  return Ok();
}

Status Manager::RestoreAll(int* settled) {
  *settled = 0;
  auto lock = lockSnapshot();
  if (!lock) return Fail(lock.error());
  auto records = loadTrusted();
  if (!records) return Is(records.error(), ErrNoSnapshot) ? Ok() : Fail(records.error());
  std::vector<Record> aside;
  for (std::size_t i = 0; i < records->size(); ++i) {
    const Record r = (*records)[i];
    if (Status st = restoreOne(*records, i); !st) {
      log::Error("could not restore a path", {{"path", r.Path}, {"err", st.error()}});
      aside.push_back(r);
      continue;
    }
    ++*settled;
  }
  if (!aside.empty()) {
    (void)save(aside);
    return Fail(Errorf("{} path(s) could not be restored", aside.size()));
  }
  if (!path_.empty()) {
    if (Status st = CheckWritablePath(DirName(path_)); !st) return Fail(Wrapf(st.error(), "removing the snapshot"));
  }
  if (!path_.empty() && ::unlink(path_.c_str()) != 0 && errno != ENOENT) {
    return Fail(FromErrno("removing the snapshot", errno));
  }
  return Ok();
}

Result<std::vector<State>> Manager::Inspect() const {
  auto records = LoadSnapshot();
  if (!records) {
    if (Is(records.error(), ErrNoSnapshot)) return std::vector<State>{};
    return Fail(records.error());
  }
  std::vector<State> out;
  for (const Record& r : *records) {
    State s{r.Path, r.Audience};
    s.UnderWay = r.UnderWay;
    if (gone(r.Path)) {
      s.Missing = true;
    } else if (auto id = identityOf(r.Path); id && (id->Link || (!r.FileID.empty() && id->ID != r.FileID))) {
      s.Replaced = true;
    } else if (auto denied = DeniedTo(r.Path, r.Audience); denied) {
      s.Denied = *denied;
    } else {
      log::Warn("could not read a blocked path's access list", {{"path", r.Path}, {"err", denied.error()}});
    }
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace brisel::pathblock
