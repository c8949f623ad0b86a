#include "internal/uiapi/update.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/base/text.h"
#include "internal/guard/password.h"
#include "internal/layout/layout.h"
#include "internal/partner/partner.h"
#include "internal/platform/shell.h"
#include "internal/release/installer.h"
#include "internal/uiapi/api.h"
#include "internal/uiapi/elevated.h"

namespace brisel::uiapi {

namespace {

std::string dateOf(Time t) {
  const CivilTime c = t.UTCCivil();
  return fmt::format("{:04}-{:02}-{:02}", c.year, c.month, c.day);
}

std::string installerName(std::string_view version) { return fmt::format("Brisel-{}-setup.exe", version); }

// Whether dir is a folder of this account's that nobody else may enter,
// and not a link to one.
bool privateDir(const std::string& dir) {
  struct stat st{};
  return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & 077) == 0;
}

// Whether dir holds nothing but the one file name.
bool holdsOnly(const std::string& dir, const std::string& name) {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec))
    if (e.path().filename() != name) return false;
  return !ec;
}

// Makes dir afresh and private: whatever has its name goes (a link as a
// link, never followed), and a new folder only this account may enter
// takes its place, so nothing another program left there is ever beside
// the installer while it runs elevated.
Status freshPrivateDir(const std::string& dir) {
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  if (!ec && ::mkdir(dir.c_str(), 0700) != 0) ec = std::error_code(errno, std::generic_category());
  if (!ec && ::chmod(dir.c_str(), 0700) != 0) ec = std::error_code(errno, std::generic_category());
  if (ec) return Fail(Errorf("making a folder for the download: {}", ec.message()));
  if (!privateDir(dir)) return Fail(Error("making a folder for the download: the folder is not private"));
  return Ok();
}

// The installer at path, open for reading, when the update folder is
// private, holds nothing else, and the file is the one hash names.
std::optional<UniqueFd> ready(const std::string& path, std::string_view hash) {
  const std::string dir = DirName(path);
  if (!privateDir(dir) || !holdsOnly(dir, BaseName(path))) return std::nullopt;
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st{};
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (!release::Matches(fd.get(), hash)) return std::nullopt;
  return fd;
}

// Whether path still names the file held open, in a private folder, and
// its bytes still hash right: the file that starts is the file checked.
bool stillSame(const std::string& path, const UniqueFd& held, std::string_view hash) {
  struct stat named{}, open{};
  if (!privateDir(DirName(path)) || ::lstat(path.c_str(), &named) != 0 || !S_ISREG(named.st_mode)) return false;
  if (::fstat(held.get(), &open) != 0 || named.st_dev != open.st_dev || named.st_ino != open.st_ino) return false;
  return release::Matches(held.get(), hash);
}

Status exitStatus(uint32_t code) {
  switch (code) {
    case 0: return Ok();
    case 3: return Fail(Error(guard::ErrIncorrectPassword));
    case 5: return Fail(Error(partner::ErrNoPassword));
    default: return Fail(Errorf("the installer stopped with exit code {}", code));
  }
}

}  // namespace

void to_json(Json& j, const UpdateInfo& u) {
  j = Json{{"available", u.Available},   {"latest", u.Latest},
              {"released", u.Released},     {"canInstall", u.CanInstall},
              {"needsPassword", u.NeedsPassword}};
}

void to_json(Json& j, const UpdateDownload& d) {
  j = Json{{"active", d.Active}, {"done", d.Done}, {"total", d.Total}, {"installing", d.Installing}};
}

Updater::Updater(UpdaterOptions o) : o_(std::move(o)) {
  if (o_.InstallerLimit <= Duration()) o_.InstallerLimit = kInstallerLimit;
}

std::optional<release::Latest> Updater::serviceNote() const {
  if (o_.ListsDir.empty() || !o_.Key) return std::nullopt;
  auto text = ReadFile(layout::PathIn(o_.ListsDir, layout::File::kLatestRelease));
  auto key = o_.Key();
  if (!text || !key) return std::nullopt;
  auto note = release::Parse(*text, *key);
  return note ? std::optional(*note) : std::nullopt;
}

std::optional<release::Latest> Updater::newest() const {
  std::optional<release::Latest> copy = serviceNote();
  std::lock_guard lock(latestMu_);
  if (fetched_ && (!copy || release::Newer(fetched_->Version, copy->Version) ||
                   (fetched_->Version == copy->Version && copy->SHA256.empty())))
    return fetched_;
  return copy;
}

UpdateInfo Updater::GetUpdate() const {
  auto note = newest();
  if (!note) return {};
  UpdateInfo u;
  u.Available = release::Newer(note->Version, o_.Version);
  u.Latest = note->Version;
  u.Released = dateOf(note->Released);
  u.CanInstall = u.Available && !note->SHA256.empty();
  u.NeedsPassword = u.CanInstall && o_.Protected && o_.Protected();
  return u;
}

Result<UpdateInfo> Updater::CheckForUpdates(const Context& ctx) {
  if (!o_.Key) return Fail(Error(release::ErrNoKey));
  auto key = o_.Key();
  if (!key) return Fail(key.error());
  auto got = release::FetchFirst(ctx, o_.NoteURLs, *key, o_.Client);
  if (!got) {
    if (Is(got.error(), release::ErrNoVersion)) return GetUpdate();
    return Fail(got.error());
  }
  {
    std::lock_guard lock(latestMu_);
    fetched_ = got->Note;
  }
  return GetUpdate();
}

std::vector<messages::Message> Updater::GetMessages() const {
  if (o_.ListsDir.empty() || !o_.MessagesKey) return {};
  auto text = ReadFile(layout::PathIn(o_.ListsDir, layout::File::kMessages));
  auto key = o_.MessagesKey();
  if (!text || !key) return {};
  auto file = messages::Parse(*text, *key);
  if (!file) return {};
  return messages::Active(*file, o_.Now(), o_.Version);
}

Result<std::string> Updater::MessageLink(const std::string& id) const {
  for (const messages::Message& m : GetMessages())
    if (m.ID == id && !m.Link.empty()) return m.Link;
  return Fail(Errorf("no message {} with a link is showing", Quote(id)));
}

UpdateDownload Updater::GetUpdateDownload() const {
  return UpdateDownload{installing_.load(), done_.load(), total_.load(), started_.load()};
}

void Updater::CleanUpdateDownloads() {
  if (installing_.exchange(true)) return;
  std::error_code ec;
  std::filesystem::remove_all(o_.Dir, ec);
  installing_.store(false);
}

Status Updater::InstallUpdate(const Context& ctx, const std::string& version, const std::string& password) {
  if (installing_.exchange(true)) return Fail(Error(ErrUpdateBusy));
  struct Clear {
    std::atomic<bool>& flag;
    ~Clear() { flag.store(false); }
  } clear{installing_};
  done_.store(0);
  total_.store(0);
  started_.store(false);
  auto note = newest();
  // With no release known there is nothing to install; "not the newest"
  // would tell of a newer one that does not exist.
  if (!note) return Fail(Error(release::ErrNoVersion));
  if (note->Version != version || !release::Newer(version, o_.Version)) return Fail(Error(ErrNotNewest));
  if (note->SHA256.empty()) return Fail(Error(ErrWebsiteOnly));
  return install(ctx, *note, password);
}

Status Updater::download(const Context& ctx, const std::string& path, const release::Latest& note) {
  if (Status st = freshPrivateDir(o_.Dir); !st) return st;
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700));
  if (fd.get() < 0) return Fail(Wrapf(FromErrno("creating", errno), "saving the installer"));
  Status st = release::Download(
      ctx, release::InstallerURL(o_.Origin, note.Version), note.SHA256,
      [&fd](std::string_view piece) -> Status {
        for (size_t off = 0; off < piece.size();) {
          const ssize_t n = ::write(fd.get(), piece.data() + off, piece.size() - off);
          if (n < 0) return Fail(FromErrno("writing", errno));
          off += static_cast<size_t>(n);
        }
        return Ok();
      },
      [this](int64_t done, int64_t total) {
        done_.store(done);
        total_.store(total);
      },
      o_.Client, o_.MaxInstallerBytes);
  if (st && ::close(fd.release()) != 0) st = Fail(Wrapf(FromErrno("closing", errno), "saving the installer"));
  if (!st) ::unlink(path.c_str());
  return st;
}

Status Updater::install(const Context& ctx, const release::Latest& note, const std::string& password) {
  const std::string path = JoinPath(o_.Dir, installerName(note.Version));
  auto held = ready(path, note.SHA256);
  if (!held) {
    if (Status st = download(ctx, path, note); !st) return st;
    held = ready(path, note.SHA256);
    if (!held) {
      ::unlink(path.c_str());
      return Fail(Error(release::ErrInstallerMismatch));
    }
  }
  std::string args = "/S /UPDATE";
  const std::string pwFile = JoinPath(o_.Dir, "password");
  struct Remove {
    std::string path;
    ~Remove() {
      if (!path.empty()) ::unlink(path.c_str());
    }
  } removePw;
  if (!password.empty()) {
    ::unlink(pwFile.c_str());
    if (Status st = writePrivateFile(pwFile, "\xEF\xBB\xBF" + password); !st)
      return Fail(Wrapf(st.error(), "handing the password to the installer"));
    removePw.path = pwFile;
    args += " /PWFILE=\"" + pwFile + "\"";
  }
  if (o_.BetweenChecks) o_.BetweenChecks(path);
  if (!stillSame(path, *held, note.SHA256)) return Fail(Error(ErrInstallerChanged));
  started_.store(true);
  auto code = run(path, args, std::move(*held));
  if (!code) return Fail(code.error());
  return exitStatus(*code);
}

Result<uint32_t> Updater::run(const std::string& path, const std::string& args, UniqueFd held) {
  platform::ShellRun r{.verb = "runas", .file = path, .parameters = args, .directory = DirName(path),
                       .owner = ownerWindow(), .show = platform::kShowNormal};
  auto child = platform::ShellExecuteEx(r);
  if (!child) {
    if (platform::IsWinError(child.error(), platform::kErrorCancelled)) return Fail(Error(ErrPromptDeclined));
    return Fail(Wrapf(child.error(), "starting the installer"));
  }
  held.reset();
  if (child->Pid() == 0) return Fail(Error("the installer gave no handle to wait on"));
  auto ended = child->Wait(o_.InstallerLimit);
  if (!ended) return Fail(Wrapf(ended.error(), "waiting for the installer"));
  if (!*ended) return Fail(Errorf("the installer was still running after {}", o_.InstallerLimit.String()));
  auto code = child->ExitCode();
  if (!code) return Fail(Wrapf(code.error(), "reading the installer's exit code"));
  return *code;
}

}  // namespace brisel::uiapi
