#include "internal/engineloop/protect.h"

#include <filesystem>
#include <optional>
#include <vector>

#include "internal/base/file.h"
#include "internal/base/log.h"
#include "internal/base/file_lock.h"
#include "internal/configfile/store.h"
#include "internal/configfile/edit.h"
#include "internal/guard/acl.h"
#include "internal/guard/reclaim.h"
#include "internal/layout/layout.h"
#include "internal/winsvc/data_dir.h"

namespace brisel::engineloop {
namespace {

// A temporary younger than this may still be a live writer's.
constexpr Duration kStaleTemporary = Minute;

}  // namespace

std::vector<std::string> ownedFileNames(const std::string& settings_path) {
  std::vector<std::string> files{BaseName(settings_path)};
  // Every file the engine writes in its folders, by name.
  for (std::string_view n : layout::EngineFolderFiles()) {
    if (n != files.front()) files.emplace_back(n);
  }
  // And the lock beside each, which orders the writers: one left open to
  // other accounts could be held by them and stop the engine's next write.
  std::vector<std::string> names = files;
  for (const std::string& f : files) names.push_back(BaseName(FileLock::PathFor(f)));
  return names;
}

guard::Reclaimed reclaimDataDir(const std::string& settings_path) {
  namespace fs = std::filesystem;
  const std::string dir = DirName(settings_path);
  auto machine = winsvc::MachineDataDir();
  if (machine && fs::path(dir).lexically_normal() == fs::path(*machine).lexically_normal()) {
    return guard::ReclaimDir(dir);
  }
  return guard::ReclaimNamed(dir, ownedFileNames(settings_path));
}

void removeStaleTemporaries(const std::vector<std::string>& folders, const std::vector<std::string>& names) {
  for (const std::string& dir : folders) {
    for (const std::string& gone : RemoveStaleTemporaries(dir, names, kStaleTemporary)) {
      log::Info("removed a temporary file an interrupted write left behind", {{"path", gone}});
    }
  }
}

void protectDataDir(const std::string& settings_path, bool elevated, const std::function<void()>& reclaimed) {
  const std::string dir = DirName(settings_path);
  auto report = guard::Inspect(dir);
  if (!report) {
    log::Warn("could not read the data directory's permissions", {{"dir", dir}, {"err", report.error()}});
    return;
  }
  if (!report->Exists) return;
  if (elevated) {
    guard::Reclaimed r = reclaimDataDir(settings_path);
    if (reclaimed) reclaimed();
    for (const std::string& change : r.Changes) {
      log::Warn("the data directory held something only an administrator should be able to change; put right",
                {{"change", change}});
    }
    if (!r.Err) {
      log::Error("could not fully protect the data directory; a held-back settings change will not be "
                 "applied until this is fixed",
                 {{"dir", dir}, {"err", r.Err.error()}});
    }
    return;
  }
  if (report->UsersCanWrite) {
    log::Warn("the data directory is writable by any user, which means a held-back settings change cannot be "
              "trusted, and this process cannot change that without administrator rights",
              {{"dir", dir}});
  }
}

void protectSettings(const std::string& settings_path, bool elevated) {
  auto report = guard::Inspect(settings_path);
  if (!report) {
    log::Warn("could not read the settings file permissions", {{"err", report.error()}});
    return;
  }
  if (!report->Exists || !report->UsersCanWrite) return;
  if (!elevated) {
    log::Warn("settings file is writable by any user, and this process cannot change that without "
              "administrator rights",
              {{"path", settings_path}});
    return;
  }
  if (auto st = guard::Protect(settings_path); !st) {
    log::Error("could not protect the settings file", {{"path", settings_path}, {"err", st.error()}});
    return;
  }
  log::Info("settings file restricted to administrators", {{"path", settings_path}});
}

void applyLogPrivacy(const std::string& db_path, bool want_private, bool elevated) {
  std::vector<std::string> change;
  // The tallies' file beside it holds the same names.
  const std::string tallies = db_path + std::string(layout::kStatsTalliesSuffix);
  for (const std::string& path :
       {db_path, db_path + "-wal", db_path + "-shm", tallies, tallies + "-wal", tallies + "-shm"}) {
    if (!FileExists(path)) continue;
    auto is_private = guard::IsPrivate(path);
    if (!is_private) {
      log::Warn("could not read the statistics database permissions", {{"path", path}, {"err", is_private.error()}});
      return;
    }
    if (*is_private != want_private) change.push_back(path);
  }
  if (change.empty()) return;
  if (!elevated) {
    log::Warn("changing who can read the statistics database needs administrator rights", {{"path", db_path}});
    return;
  }
  for (const std::string& path : change) {
    Status st = want_private ? guard::MakePrivate(path) : guard::Protect(path);
    if (!st) {
      log::Error("could not change who can read the statistics database", {{"path", path}, {"err", st.error()}});
      return;
    }
  }
  if (want_private) {
    log::Info("statistics database restricted to administrators; an unelevated interface will not be able to "
              "show the query log",
              {{"path", db_path}});
  } else {
    log::Info("statistics database readable by any user on this machine", {{"path", db_path}});
  }
}

namespace {

Status savedAnyway(const std::string& path, Status st) {
  if (st || !Is(st.error(), config::ErrSavedUnprotected)) return st;
  log::Warn("the settings file was saved, but its access list could not be put back, so it may not be protected",
            {{"path", path}, {"err", st.error()}});
  return Ok();
}

// The engine's writes go through the settings transaction as write-backs:
// under the settings lock, so a command editing the file at this moment
// finishes first, and never judged as a person's edit.
config::EditAnswer writeBack(const std::string& path, std::optional<config::Config> base, const config::Config& c) {
  config::EditRequest r;
  r.Base = std::move(base);
  r.Edited = c;
  r.Now = Time::Now();
  r.WriteBack = true;
  return config::Edit(path, r);
}

}  // namespace

Status saveSettings(const std::string& path, const config::Config& c) {
  return savedAnyway(path, writeBack(path, std::nullopt, c).Result);
}

Result<config::Config> saveSettingsOver(const std::string& path, const config::Config& base,
                                        const config::Config& target) {
  const config::EditAnswer a = writeBack(path, base, target);
  if (Status st = savedAnyway(path, a.Result); !st) return Fail(st.error());
  return a.Next;
}

}  // namespace brisel::engineloop
