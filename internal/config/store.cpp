#include "internal/config/store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>

#include "internal/base/file.h"
#include "internal/base/json.h"
#include "internal/base/text.h"
#include "internal/config/schedules.h"
#include "internal/guard/acl.h"
#include "internal/platform/folders.h"
#include "internal/winsvc/data_dir.h"

namespace brisel::config {
namespace {

constexpr std::string_view kSettingsFile = "settings.json";
constexpr std::string_view kBOM = "\xEF\xBB\xBF";

// The characters a settings file escapes inside strings, so that a file
// pasted into a web page or a script stays inert.
std::string escapeForFile(std::string text) {
  text = ReplaceAll(text, "<", "\\u003c");
  text = ReplaceAll(text, ">", "\\u003e");
  text = ReplaceAll(text, "&", "\\u0026");
  text = ReplaceAll(text, "\xE2\x80\xA8", "\\u2028");
  return ReplaceAll(text, "\xE2\x80\xA9", "\\u2029");
}

// Closes a descriptor once; close errors are reported by Close.
class File {
 public:
  explicit File(int fd) : fd_(fd) {}
  ~File() {
    if (fd_ >= 0) ::close(fd_);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  int fd() const { return fd_; }
  [[nodiscard]] Status Close() {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return Fail(FromErrno("close", errno));
    return Ok();
  }

 private:
  int fd_;
};

Status writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(FromErrno("write", errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Ok();
}

// The permission bits the new file gets: those of the file it replaces, so
// an unprotected file stays as open as it was; 0644 for a first file (the
// interface, running as the user, reads what the engine writes).
mode_t targetMode(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return st.st_mode & 07777;
  return 0644;
}

// Whether the file at path is protected: it exists, Users may not write it
// and its access list does not inherit. Any failure means "no".
bool wasProtected(const std::string& path) {
  auto state = guard::Inspect(path);
  return state && state->Exists && !state->UsersCanWrite && !state->Inherited;
}

// The atomic part of a save: the bytes go to a fresh "<path>.tmp", are flushed and
// renamed over path. On failure the temporary file is removed and the old
// file is untouched.
Status replaceFile(const std::string& path, std::string_view data) {
  const std::string tmp = path + ".tmp";
  const mode_t mode = targetMode(path);
  // A leftover temporary (or a link planted in its place) is removed and the
  // file created anew, never opened through a link.
  if (::unlink(tmp.c_str()) != 0 && errno != ENOENT) {
    return Fail(Wrapf(FromErrno("remove", errno), "creating {}", Quote(tmp)));
  }
  File f(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (f.fd() < 0) return Fail(Wrapf(FromErrno("open", errno), "creating {}", Quote(tmp)));
  auto cleanup = [&](const Error& e, std::string_view what) {
    ::unlink(tmp.c_str());
    return Fail(Wrapf(e, "{}", what));
  };
  if (auto st = writeAll(f.fd(), data); !st) return cleanup(st.error(), "writing settings");
  if (::fchmod(f.fd(), mode) != 0) return cleanup(FromErrno("chmod", errno), "writing settings");
  if (::fsync(f.fd()) != 0) return cleanup(FromErrno("fsync", errno), "syncing settings");
  if (auto st = f.Close(); !st) return cleanup(st.error(), "closing settings");
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    return cleanup(FromErrno("rename", errno), "renaming settings");
  }
  // Make the rename itself durable; a failure here loses nothing written.
  const int dir = ::open(DirName(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return Ok();
}

}  // namespace

Result<std::string> DefaultPath() {
  auto dir = winsvc::MachineDataDir();
  if (!dir) return Fail(dir.error());
  return JoinPath(*dir, kSettingsFile);
}

Result<std::string> UserPath() {
  auto dir = platform::KnownFolderPath(platform::KnownFolder::kRoamingAppData);
  if (!dir) return Fail(Wrapf(dir.error(), "locating config dir"));
  return JoinPath(JoinPath(*dir, "Brisel"), kSettingsFile);
}

void repair(Config* c, Time now) {
  migrateSchedules(*c);

  auto& allow_for = c->Filtering.AllowFor;
  std::erase_if(allow_for, [&](const TimedAllow& a) { return !a.Until.After(now); });

  if (auto target = BlockModeAlias(c->Filtering.BlockMode); !target.empty()) {
    c->Filtering.BlockMode = std::string(target);
  }

  for (appblock::Rule& r : c->Apps.Rules) {
    const std::string n = appblock::NormalizeExe(r.Exe);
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
  auto text = ReadFile(path);
  if (!text) {
    if (Is(text.error(), ErrNotExist)) {
      *out = Default();
      return Fail(Error(ErrNoSettingsFile));
    }
    *out = Config{};
    // ReadFile names the path itself; keep only its cause.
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
    return escapeForFile(IndentJSON(ToJSON(c)));
  } catch (const std::exception& e) {
    return Fail(Error(e.what()));
  }
}

Status Save(const std::string& path, const Config& c) {
  if (auto st = c.Validate(); !st) return Fail(Wrapf(st.error(), "refusing to save invalid settings"));
  const bool reprotect = wasProtected(path);
  if (auto st = MakeDirs(DirName(path)); !st) {
    return Fail(Wrapf(st.error(), "creating settings directory"));
  }
  auto data = Encode(c);
  if (!data) return Fail(Wrapf(data.error(), "encoding settings"));
  if (auto st = replaceFile(path, *data); !st) return st;
  if (reprotect) {
    if (auto st = guard::Protect(path); !st) {
      return Fail(Wrapf(st.error(),
                        "settings were saved but their permissions could not be restored, so any "
                        "user can now edit {}; re-run \"brisel-svc -protect-settings\" elevated",
                        Quote(path)));
    }
  }
  return Ok();
}

}  // namespace brisel::config
