// The maker's feeds as the interface reads them: the urgent and other
// messages that show now, and new versions: which version the maker's signed release note names (the
// engine's copy, or one fetched on request), whether it is newer and can be
// installed from here, and the install itself: the installer downloaded
// into a fresh private folder, checked against the note's hash, checked
// again through the same open file just before it starts, and run elevated
// in silent update mode with the settings password handed over in a
// private file that is gone when the install returns.
// Thread safety: safe for concurrent use; one install runs at a time (a
// second is refused at once), and the progress is read from atomics.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/file.h"
#include "internal/base/json.h"
#include "internal/feedsig/fetch.h"
#include "internal/messages/messages.h"
#include "internal/release/release.h"

namespace brisel::uiapi {

inline constexpr ErrorKind ErrUpdateBusy{"an update is already being downloaded"};
inline constexpr ErrorKind ErrNotNewest{"that is not the newest version of Brisel"};
inline constexpr ErrorKind ErrWebsiteOnly{"this version can only be downloaded from the website"};
inline constexpr ErrorKind ErrInstallerChanged{"the installer changed after it was checked, so it was not started"};
inline constexpr Duration kInstallerLimit = Minute * 15;

struct UpdateInfo {
  bool Available = false;
  std::string Latest, Released;  // the version; the date YYYY-MM-DD
  bool CanInstall = false, NeedsPassword = false;
};
// The page's record of it.
void to_json(Json& j, const UpdateInfo& u);

struct UpdateDownload {
  bool Active = false;
  int64_t Done = 0, Total = 0;
  bool Installing = false;
};
void to_json(Json& j, const UpdateDownload& d);

struct UpdaterOptions {
  std::string Version;                // the running version
  std::vector<std::string> NoteURLs;  // the release-note addresses, in order
  std::string Origin;                 // where installers are downloaded from
  std::function<Result<std::string>()> Key;  // the release note's key, asked afresh each time
  std::function<Result<std::string>()> MessagesKey;  // the messages file's key, likewise
  std::function<Time()> Now = Time::Now;
  std::string ListsDir;               // where the engine keeps latest.txt and messages.txt; empty: none
  std::string Dir;                    // the update folder
  feedsig::Client Client;             // tests name their own authority
  // Whether the settings in force hold a password or a partner's key.
  std::function<bool()> Protected;
  Duration InstallerLimit;            // zero: kInstallerLimit
  int64_t MaxInstallerBytes = 0;      // zero: release::kMaxInstallerBytes
  // Tests only: called between the installer's checks, as a writer racing
  // the install would act.
  std::function<void(const std::string& installer)> BetweenChecks;
};

class Updater {
 public:
  explicit Updater(UpdaterOptions o);

  UpdateInfo GetUpdate() const;
  // Fetches the note; every address answering 404 is no error.
  [[nodiscard]] Result<UpdateInfo> CheckForUpdates(const Context& ctx);
  UpdateDownload GetUpdateDownload() const;
  // Errors: ErrUpdateBusy, release::ErrNoVersion (no release is known),
  // ErrNotNewest, ErrWebsiteOnly, the download's,
  // release::ErrInstallerMismatch, ErrInstallerChanged, ErrPromptDeclined,
  // guard::ErrIncorrectPassword (exit 3), partner::ErrNoPassword (exit 5),
  // "the installer stopped with exit code <n>" and the run's.
  [[nodiscard]] Status InstallUpdate(const Context& ctx, const std::string& version, const std::string& password);
  // The maker's messages showing now to the running version, read afresh
  // from the engine's verified copy; any failure shows none.
  std::vector<messages::Message> GetMessages() const;
  // The link of the showing message id. Error: "no message <id> with a
  // link is showing".
  [[nodiscard]] Result<std::string> MessageLink(const std::string& id) const;

  // Removes the update folder unless an install is under way.
  void CleanUpdateDownloads();

  // The newest note known: the engine's copy or the fetched one.
  std::optional<release::Latest> newest() const;

 private:
  std::optional<release::Latest> serviceNote() const;
  [[nodiscard]] Status install(const Context& ctx, const release::Latest& note, const std::string& password);
  [[nodiscard]] Status download(const Context& ctx, const std::string& path, const release::Latest& note);
  [[nodiscard]] Result<uint32_t> run(const std::string& path, const std::string& args, UniqueFd held);

  UpdaterOptions o_;
  mutable std::mutex latestMu_;  // guards fetched_
  std::optional<release::Latest> fetched_;
  std::atomic<bool> installing_{false};
  std::atomic<int64_t> done_{0}, total_{0};
  std::atomic<bool> started_{false};
};

}  // namespace brisel::uiapi
