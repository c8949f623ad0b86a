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
#include "internal/base/text.h"
#include "internal/pathblock/deny.h"
#include "internal/pathrules/winpath.h"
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

Status Manager::Apply(const std::vector<pathrules::Rule>& rules) {
  for (const pathrules::Rule& r : rules) {
    if (Status st = Check(r.Path, m_); !st) return st;
  }
  auto lock = lockSnapshot();
  if (!lock) return Fail(lock.error());
  auto loaded = loadTrusted();
  if (!loaded && !Is(loaded.error(), ErrNoSnapshot)) return Fail(loaded.error());
  std::vector<Record> records = loaded ? std::move(*loaded) : std::vector<Record>{};
  std::map<std::string, const pathrules::Rule*> wanted;
  for (const pathrules::Rule& r : rules) wanted[normKey(r.Path)] = &r;

  std::vector<Record> kept;
  for (const Record& rec : records) {
    auto it = wanted.find(normKey(rec.Path));
    if (it != wanted.end() && it->second->Who() == rec.Audience) {
      kept.push_back(rec);
      continue;
    }
    Status st = restoreOne(rec);
    if (st) continue;
    if (!Is(st.error(), ErrKept)) return st;
    kept.push_back(rec);
  }
  for (const Record& rec : kept) {
    auto it = wanted.find(normKey(rec.Path));
    if (it == wanted.end() || it->second->Who() != rec.Audience) continue;
    if (Status st = finishInterrupted(rec); !st) return st;
  }
  for (const pathrules::Rule& r : rules) {
    if (std::any_of(kept.begin(), kept.end(), [&](const Record& k) { return pathrules::eq(k.Path, r.Path); })) continue;
    auto rec = blockOne(r, &kept);
    if (!rec) return Fail(rec.error());
  }
  return save(kept);
}

Result<Record> Manager::blockOne(const pathrules::Rule& r, std::vector<Record>* records) const {
  const std::string path = pathrules::Normalize(r.Path);
  auto opened = openAsItself(path, m_);
  if (!opened) return Fail(opened.error());
  auto dacl = daclOf(opened->Handle, path);
  if (!dacl) return Fail(dacl.error());
  Record rec{path, r.Who(), dacl->SDDL, dacl->Protected, Time::Now(), opened->Identity};
  // The record goes to disk before the list changes: a block without its
  // record would later be taken for the list from before.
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
  log::Info("path blocked", {{"path", path}, {"audience", rec.Audience}});
  return rec;
}

Status Manager::finishInterrupted(const Record& rec) const {
  if (gone(rec.Path)) return Ok();
  auto opened = openAsItself(rec.Path, m_);
  if (!opened || (!rec.FileID.empty() && opened->Identity != rec.FileID)) return Ok();
  auto dacl = daclOf(opened->Handle, rec.Path);
  if (!dacl || dacl->SDDL != rec.SDDL || dacl->Protected != rec.Protected) return Ok();
  if (Status st = denyOn(opened->Handle, rec.Path, rec.Audience); !st) return st;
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

Status Manager::restoreOne(const Record& r) const {
  if (gone(r.Path)) {
    log::Info("blocked path no longer exists; nothing to restore", {{"path", r.Path}});
    return Ok();
  }
  if (Status st = checkRecord(r); !st) return st;
  Status st = restoreDACL(r.Path, r.FileID, r.SDDL, r.Protected, m_);
  if (!st) {
    const pathrules::ErrRefused* refusal = As<pathrules::ErrRefused>(st.error());
    if (refusal || Is(st.error(), ErrDifferentObject)) {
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
  for (const Record& r : *records) {
    if (Status st = restoreOne(r); !st) {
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
