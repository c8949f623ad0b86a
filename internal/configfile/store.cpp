#include "internal/configfile/store.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "internal/base/file.h"
#include "internal/base/html_json.h"
#include "internal/base/json.h"
#include "internal/base/text.h"
#include "internal/config/schedules.h"
#include "internal/config/validate.h"
#include "internal/guard/acl.h"
#include "internal/layout/layout.h"
#include "internal/platform/adapters.h"
#include "internal/platform/file_security.h"
#include "internal/platform/folders.h"
#include "internal/platform/winerror.h"
#include "internal/winsvc/data_dir.h"

namespace brisel::config {
namespace {

constexpr std::string_view kBOM = "\xEF\xBB\xBF";

// Settings are checked against the machine's DNS client port; every program
// that reads or writes the settings file links this file, so the machine's
// answer is in place before any settings are loaded or checked.
[[maybe_unused]] const bool kPortSourceSet = (SetDnsClientPortSource(&platform::DnsClientPort), true);

// The permission bits the new file gets: those of the file it replaces, so
// an unprotected file stays as open as it was; 0644 for a first file (the
// interface, running as the user, reads what the engine writes).
mode_t targetMode(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return st.st_mode & 07777;
  return 0644;
}

// Whether the file at path must get its protective access list back after
// the save: it exists, Users may not write it and its list does not inherit.
// The inspection's own failure is returned so that the save can still go
// ahead and report it afterwards.
Result<bool> wasProtected(const std::string& path) {
  auto state = guard::Inspect(path);
  if (!state) return Fail(state.error());
  return state->Exists && !state->UsersCanWrite && !state->Inherited;
}

// The save's own words for a failure of the atomic writer, chosen by the
// system call that failed: the writer's innermost cause begins with its name
// ("rename: ...").
Error replaceFailure(const std::string& path, const Error& err) {
  const Error* cause = &err;
  while (cause->Cause() != nullptr) cause = cause->Cause();
  const std::string_view op = cause->Message();
  if (HasPrefix(op, "create: ")) return Wrapf(*cause, "creating {}", Quote(path + ".tmp.*"));
  if (HasPrefix(op, "fsync: ")) return Wrapf(*cause, "syncing settings");
  if (HasPrefix(op, "close: ")) return Wrapf(*cause, "closing settings");
  if (HasPrefix(op, "rename: ")) return Wrapf(*cause, "renaming settings");
  if (HasPrefix(op, "write: ") || HasPrefix(op, "chmod: ")) {
    return Wrapf(*cause, "writing settings");
  }
  return Wrapf(err, "writing settings");
}

// An ErrSavedUnprotected error: the kind marks the outcome for callers, the
// text says what happened and why, and the Windows code of the cause stays
// testable with platform::IsWinError.
Error savedUnprotected(const std::string& what, const Error& cause) {
  Error e(ErrSavedUnprotected, what + ": " + cause.Message());
  if (uint32_t code = platform::WinErrorCode(cause); code != 0) {
    return e.WithDetail(platform::WinError{code});
  }
  return e;
}

// The access-list step after the rename: the protective list goes back on
// a file that had it. The new settings are in place either way, so a
// failure here, or an old list that could not be read, is reported as
// ErrSavedUnprotected.
Status restoreProtection(const std::string& path, const Result<bool>& was_protected) {
  if (!was_protected) {
    return Fail(savedUnprotected(
        fmt::format("settings were saved but their permissions could not be checked, so they may "
                    "no longer be protected and any user may be able to edit {}; re-run "
                    "\"brisel-svc -protect-settings\" elevated",
                    Quote(path)),
        was_protected.error()));
  }
  if (!*was_protected) return Ok();
  if (auto st = guard::Protect(path); !st) {
    return Fail(savedUnprotected(
        fmt::format("settings were saved but their permissions could not be restored, so any "
                    "user can now edit {}; re-run \"brisel-svc -protect-settings\" elevated",
                    Quote(path)),
        st.error()));
  }
  return Ok();
}

}  // namespace

Result<std::string> DefaultPath() {
  auto dir = winsvc::MachineDataDir();
  if (!dir) return Fail(dir.error());
  return layout::PathIn(*dir, layout::File::kSettings);
}

Result<std::string> UserPath() {
  auto dir = platform::KnownFolderPath(platform::KnownFolder::kRoamingAppData, "Brisel");
  if (!dir) return Fail(Wrapf(dir.error(), "locating config dir"));
  return layout::PathIn(*dir, layout::File::kSettings);
}

void repair(Config* c, Time now) {
  migrateSchedules(*c);

  auto& allow_for = c->Filtering.AllowFor;
  std::erase_if(allow_for, [&](const TimedAllow& a) { return !a.Until.After(now); });

  if (auto target = BlockModeAlias(c->Filtering.BlockMode); !target.empty()) {
    c->Filtering.BlockMode = std::string(target);
  }

  for (apprules::Rule& r : c->Apps.Rules) {
    const std::string n = apprules::NormalizeExe(r.Exe);
    if (n.empty() || n == ToLower(TrimSpace(r.Exe))) continue;
    if (r.Path.empty()) {
      std::string_view p = TrimSpace(r.Exe);
      while (!p.empty() && p.front() == '"') p.remove_prefix(1);
      while (!p.empty() && p.back() == '"') p.remove_suffix(1);
      r.Path = std::string(p);
    }
    r.Exe = n;
  }
}

Status LoadAt(const std::string& path, Time now, Config* out) {
  auto text = ReadRegularFile(path);
  if (!text) {
    if (Is(text.error(), ErrNotExist)) {
      *out = Default();
      return Fail(Error(ErrNoSettingsFile));
    }
    *out = Config{};
    // The reader names the path itself; keep only its cause.
    const Error& cause = text.error().Cause() ? *text.error().Cause() : text.error();
    return Fail(Wrapf(cause, "reading settings {}", Quote(path)));
  }
  Config c = Default();
  std::string_view body = *text;
  if (HasPrefix(body, kBOM)) body.remove_prefix(kBOM.size());
  auto j = ParseJSON(body);
  Status decoded = j ? FromJSON(*j, &c) : Status(Fail(j.error()));
  if (!decoded) {
    *out = Config{};
    return Fail(Wrapf(decoded.error(), "parsing settings {}", Quote(path)));
  }
  repair(&c, now);
  if (auto st = c.Validate(); !st) {
    *out = Config{};
    return Fail(Wrapf(st.error(), "settings {} are invalid", Quote(path)));
  }
  *out = std::move(c);
  return Ok();
}

Status Load(const std::string& path, Config* out) { return LoadAt(path, Time::Now(), out); }

Result<std::string> Encode(const Config& c) {
  try {
    return HTMLSafeJSON(ToJSON(c));
  } catch (const std::exception& e) {
    return Fail(Error(e.what()));
  }
}

bool WrittenAlike(const Config& a, const Config& b) {
  if (!(a == b)) return false;
  auto x = Encode(a);
  auto y = Encode(b);
  return x && y && *x == *y;
}

Status Save(const std::string& path, const Config& c) {
  if (auto st = c.Validate(); !st) return Fail(Wrapf(st.error(), "refusing to save invalid settings"));
  // Asked before the write: afterwards the new file has the folder's list.
  const Result<bool> was_protected = wasProtected(path);
  if (auto st = MakeDirs(DirName(path)); !st) {
    return Fail(Wrapf(st.error(), "creating settings directory"));
  }
  auto data = Encode(c);
  if (!data) return Fail(Wrapf(data.error(), "encoding settings"));
  // Asked first so that a refusal for want of rights is reported as such
  // (WinError 5) before a temporary is made.
  if (auto st = platform::CheckReplaceAccess(path); !st) return Fail(Wrapf(st.error(), "writing settings"));
  if (auto st = WriteFileAtomic(path, *data, {.mode = targetMode(path)}); !st) {
    return Fail(replaceFailure(path, st.error()));
  }
  return restoreProtection(path, was_protected);
}

}  // namespace brisel::config
