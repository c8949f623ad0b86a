// The interface's programming surface: one API per interface process that
// finds the engine's files, reads the settings and the settings in force,
// saves an edit directly with the checks a weakening change needs, and
// answers the questions the window asks before saving (what an edit
// weakens and how long it would wait, which keys need a restart, what
// change is pending), the choices of the settings screens, the engine
// service's state and the signed-in account. Nothing is cached: every call
// reads the settings file anew, since the engine, the command line and
// other windows change it at any time. The elevated runs are elevated.h.
// Thread safety: safe for concurrent use (the paths and options are fixed
// after New; every save reads and writes the file under the settings lock,
// so two saves at once run one after the other, the second starting from
// what the first wrote).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/json.h"
#include "internal/base/duration.h"
#include "internal/base/error.h"
#include "internal/base/time.h"
#include "internal/commands/commands.h"
#include "internal/config/config.h"
#include "internal/config/enforced.h"
#include "internal/configfile/edit.h"
#include "internal/layout/layout.h"
#include "internal/lists/lists.h"
#include "internal/platform/security.h"
#include "internal/providers/providers.h"

namespace brisel::uiapi {

class WindowReturns;  // elevated.h

// A write refused for want of rights; always returned wrapped with its
// cause behind it ("writing settings needs administrator rights: <cause>").
inline constexpr ErrorKind ErrNeedsAdmin{"writing settings needs administrator rights"};
// The user said no to the elevation prompt.
inline constexpr ErrorKind ErrPromptDeclined{"the Windows permission prompt was declined"};
// The first code of a new partner did not match.
inline constexpr ErrorKind ErrCodeMismatch{
    "that code does not match: scan the QR code again, or check that the phone's clock is set automatically"};

// The change waiting under the unblock delay.
struct PendingInfo {
  Time RequestedAt;                  // "requestedAt"
  Time ApplyAfter;                   // "applyAfter"
  std::vector<std::string> Reasons;  // "reasons"
  std::string Remaining;             // "remaining": "23h59m58s", "0s" when due
  bool Due = false;                  // "due"
};
void to_json(Json& j, const PendingInfo& p);

// The engine service's state.
struct ServiceInfo {
  std::string Name = "Brisel";  // "name"
  std::string State;            // "state": "stopped", "running", ... or "unknown"
  std::string StartType;        // "startType"
  bool Installed = false;       // "installed"
  bool Running = false;         // "running"
  uint32_t Pid = 0;             // "pid"
};
void to_json(Json& j, const ServiceInfo& s);

// The choices of the settings screens.
struct Catalog {
  std::vector<lists::Group> Groups;         // "groups"
  std::vector<providers::Provider> Providers;  // "providers"
  std::vector<std::string> BlockModes;      // "blockModes"
  std::vector<std::string> YoutubeModes;    // "youtubeModes"
  std::vector<std::string> Transports;      // "transports"
  std::vector<std::string> Attributions;    // "attributions"
};
void to_json(Json& j, const Catalog& c);

// The signed-in account, for the dashboard.
struct AccountInfo {
  std::string Name;    // "name": the user name without its domain
  bool Admin = false;  // "admin": an administrator account, elevated or not
};
void to_json(Json& j, const AccountInfo& a);

// The command-line screen's data.
struct CommandLine {
  std::string Folder;                        // "folder": the engine's folder
  std::string Exe;                           // "exe": the engine's full path
  std::string Rule;                          // "rule"
  std::vector<commands::Group> Everyday;     // "everyday"
};
void to_json(Json& j, const CommandLine& c);

// How an API is built. Empty paths are found as the interface finds them.
struct Options {
  // settings.json; empty: the machine's when the service is installed, the
  // machine file exists or this process is elevated, else the user's.
  std::string SettingsPath;
  // brisel.db; empty: the machine's when it exists, else the user's.
  std::string DatabasePath;
  // The engine program; empty: brisel-svc.exe beside this program.
  std::string EnginePath;
  // How long an elevated run is waited for (90 s).
  Duration ElevatedLimit = Second * 90;
  // The clock the time-bound operations read; null: the real one. Not
  // owned; it must outlive the API.
  const brisel::Clock* TimeSource = nullptr;
};

struct PasswordState;
struct PartnerState;
struct PartnerSetup;
struct PauseInfo;
struct FocusInfo;
struct PlanState;
struct Setup;
struct SetupAnswers;
struct SetupResult;

class API {
 public:
  // Finds the paths. Errors: those of finding the machine or per-user
  // settings path or the per-user statistics path.
  [[nodiscard]] static Result<API> New(Options o = {});

  const std::string& SettingsPath() const { return settingsPath_; }
  const std::string& DatabasePath() const { return dbPath_; }
  // Where the engine keeps one of its side records (a snapshot, a journal):
  // beside DatabasePath when the caller chose that file, as the engine's
  // -db; else by the engine's own rule (internal/layoutdirs), the machine
  // data folder's file or the per-user one while only that exists, so the
  // records the engine wrote are found whether or not the machine's
  // brisel.db exists.
  std::string EngineRecord(layout::File record) const;

  // The settings as stored; a missing file gives the defaults, no error.
  // Errors: Load's ("reading settings ...", "settings ... are invalid").
  [[nodiscard]] Result<config::Config> Settings() const;
  // The settings in force now (the focus view of the hard-moment view).
  [[nodiscard]] Result<config::Config> Enforced() const;

  // The direct save of an edited record. base, when given, is the stored
  // record the edit started from: what changed since is kept
  // (config::MergeEdit). Then the keep steps, the password or partner
  // check, validation and the save. Errors, in this order: the read
  // error; partner::ErrNoPassword, guard::ErrIncorrectPassword (or the
  // partner key's own, a refusal for want of rights wrapped in
  // ErrNeedsAdmin); the validation error; the save's (a refusal for want
  // of rights wrapped in ErrNeedsAdmin). Nothing is written unless all pass.
  [[nodiscard]] Status SaveSettings(const config::Config& edited, std::string_view password,
                                    const std::optional<config::Config>& base = std::nullopt) const;
  // The same through the settings transaction (configfile/edit.h), with its
  // whole answer; dry_run does every step but the write and checks no
  // secret; ask_first writes nothing that weakens protection (answering
  // kToConfirm). A refusal for want of rights is wrapped in ErrNeedsAdmin.
  config::EditAnswer EditSettings(const config::Config& edited, std::string_view password,
                                  const std::optional<config::Config>& base, bool dry_run,
                                  bool ask_first = false) const;
  // The same edit made by the engine's elevated import (SaveElevated), the
  // one road for a change the file's rights refuse this process: answered
  // as the transaction would (what it weakens, its wait, which secret, the
  // restart keys, judged by a dry run here), with the elevated run's
  // outcome: held when it waits, else written; or its refusal.
  config::EditAnswer EditElevated(const config::Config& edited, std::string_view password,
                                  const std::optional<config::Config>& base) const;
  // The transaction, and when it answers kNeedsElevation, EditElevated of
  // the same edit: where every change the interface makes on its own
  // (setup, pauses, focus, hard moments) decides on elevation.
  config::EditAnswer editOrElevate(const config::Config& edited, std::string_view password,
                                   const std::optional<config::Config>& base) const;
  // What saving the record would weaken, and how long a running engine
  // would hold it back in rough words (empty when it would not).
  struct Weakening {
    std::vector<std::string> Reasons;
    std::string Wait;
  };
  [[nodiscard]] Result<Weakening> WeakensBy(const config::Config& edited,
                                            const std::optional<config::Config>& base = std::nullopt) const;
  // The changed key paths that need an engine restart (as given, no keep steps).
  [[nodiscard]] Result<std::vector<std::string>> RestartRequired(const config::Config& edited) const;
  // The pending change; nothing when there is none or it cannot be read.
  std::optional<PendingInfo> GetPending() const;
  std::optional<PendingInfo> GetPendingAt(Time now) const;
  // The tables of the settings screens; reads no file.
  static Catalog GetCatalog();
  // The service "Brisel"; state "unknown" when it cannot be asked.
  static ServiceInfo GetService();

  // --- Elevated runs (elevated.cpp).
  // The elevated save: the engine's -import-settings with a request file
  // holding the password, the settings, a partner key record (may be
  // empty) and the base. Errors: validation's, enginePath's, the request
  // file's, runAsWait's; exit 3 guard::ErrIncorrectPassword, 4
  // partner::ErrNoPassword, another "the elevated save failed (exit code
  // N)". The request file is removed in every case.
  [[nodiscard]] Status SaveElevated(const config::Config& c, std::string_view password,
                                    const std::optional<config::Config>& base = std::nullopt) const;
  // RemovePartner's removal through the settings transaction, elevated
  // with the code when the file's rights refuse this process.
  [[nodiscard]] Status removePartner(const config::Config& stored, const config::Config& without,
                                     std::string_view code, Time* held_until) const;
  [[nodiscard]] Status saveElevated(std::string_view password, std::string_view partner_key, const config::Config& c,
                                    const std::optional<config::Config>& base = std::nullopt) const;
  // -service restart elevated, with a password file when one is given.
  [[nodiscard]] Status RestartEngine(std::string_view password) const;
  CommandLine GetCommandLine() const;
  // An elevated PowerShell in the engine's folder running -commands; a
  // declined prompt is no error.
  [[nodiscard]] Status OpenTerminal() const;
  // The engine program. Errors: "locating this executable: <cause>",
  // "cannot find brisel-svc.exe beside the interface at <path>: <cause>".
  [[nodiscard]] Result<std::string> enginePath() const;

  // --- The settings password (password.cpp; see password.h).
  // Default when the settings cannot be read.
  PasswordState GetPasswordState() const;
  // The stored settings with only the password changed (removed when next
  // is empty). Errors, in order: the read error; ErrNoPasswordSet; NewHash's
  // ("password must be at least 8 characters"); ErrNoPassword or
  // ErrIncorrectPassword when a password is stored and not given.
  [[nodiscard]] Result<config::Config> NextWithPassword(std::string_view current, std::string_view next) const;
  // Saves NextWithPassword directly; a refusal for rights is ErrNeedsAdmin.
  [[nodiscard]] Status SetPassword(std::string_view current, std::string_view next) const;
  // The same through one elevated run; the engine judges it again.
  [[nodiscard]] Status SetPasswordElevated(std::string_view current, std::string_view next) const;

  // --- The accountability partner (partners.cpp; see partners.h).
  // Empty when the settings cannot be read.
  PartnerState GetPartnerState() const;
  // A fresh secret for a partner of that name; nothing is stored. Errors:
  // the name's ("protection.partner.name: ..."), the secret's, the QR's.
  [[nodiscard]] Result<PartnerSetup> NewPartner(std::string_view name) const;
  // Adds the partner after their first code matched; the backup codes as
  // shown. Errors: the read error; a partner already set; ErrNoPassword or
  // ErrIncorrectPassword; ErrCodeMismatch; the writes' or elevated run's.
  [[nodiscard]] Result<std::vector<std::string>> AddPartner(std::string_view name, std::string_view secret,
                                                            std::string_view code, std::string_view password) const;
  // Clears the partner through the settings transaction; a code (trimmed)
  // records their release first, so the removal waits only the unblock
  // delay (without one it waits the week). A removal that waits does so as
  // the pending change, the file unchanged; *held_until (when given) gets
  // when it takes effect, or stays zero.
  [[nodiscard]] Status RemovePartner(std::string_view code, Time* held_until = nullptr) const;
  // The record with the stored partner, the later hard-moment end and the
  // more recently touched focus session carried over (the keep steps);
  // unchanged when the settings cannot be read. For the elevated save.
  config::Config KeepPartner(const config::Config& edited) const;

  // --- Pauses, focus sessions, hard moments (pauses.cpp; see pauses.h).
  [[nodiscard]] Status Pause(Duration length, std::string_view password) const;
  [[nodiscard]] Status Resume(std::string_view password) const;
  [[nodiscard]] Status setPause(Time until, std::string_view password) const;
  PauseInfo Pauses(const config::Config& c, Time now) const;
  // view is filled even when the save fails.
  [[nodiscard]] Status StartFocus(std::string_view preset, int64_t rounds, FocusInfo* view) const;
  [[nodiscard]] Status StopFocus() const;
  [[nodiscard]] Status saveFocus(const config::Config& c, const config::Config& base) const;
  // end is filled whenever the hard moment was set, even when the save fails.
  [[nodiscard]] Status StartHardMoment(int64_t hours, Time* end) const;
  std::vector<PlanState> planStates(const config::Config& c, Time now) const;
  // editOrElevate's result. base is the stored record c was made from.
  [[nodiscard]] Status saveOrElevate(const config::Config& c, std::string_view password,
                                     const config::Config& base) const;
  // The clock's time now.
  Time now() const;

  // --- First-run setup (setup.cpp; see setup.h). A settings file that
  // exists but cannot be read is an error for each of these, and nothing
  // is written; only a missing file starts from the defaults.
  // Needed also when the settings cannot be read.
  Setup GetSetup() const;
  // The answers applied to the stored settings and saved with the password
  // through saveOrElevate (elevated when the file's rights ask for it); out
  // gets the sentences and restart keys even when the save fails. Errors:
  // the read error; saveOrElevate's unchanged.
  [[nodiscard]] Status ApplySetup(const SetupAnswers& a, std::string_view password, SetupResult* out) const;
  // The records ApplySetup and SkipSetup would save, for the elevated save.
  [[nodiscard]] Result<config::Config> SetupConfig(const SetupAnswers& a) const;
  [[nodiscard]] Result<config::Config> SkipSetupConfig() const;
  // The stored settings stamped as set up, saved through saveOrElevate.
  [[nodiscard]] Status SkipSetup(std::string_view password) const;

 private:
  API() = default;
  // NextWithPassword over the given stored record.
  [[nodiscard]] Result<config::Config> withPassword(const config::Config& stored, std::string_view current,
                                                    std::string_view next) const;

  std::string settingsPath_;
  std::string dbPath_;
  bool dbChosen_ = false;  // DatabasePath was given, so records lie beside it
  std::string enginePath_;
  Duration elevatedLimit_;
  const brisel::Clock* clock_ = nullptr;
  // The elevated runs' window returns, shared by the copies of this API.
  std::shared_ptr<WindowReturns> windowReturns_;
};

// The page's record of what a change weakens: "reasons" and "delay".
void to_json(Json& j, const API::Weakening& w);

// --- Inside the package, shared by its files (and named for its tests).

// The keep steps: the edited record E with S's partner, the later of the
// two hard-moment ends, the more recently touched focus session, and S's
// password hash (changed only by the password operations).
config::Config keep(const config::Config& stored, const config::Config& edited);
// The record a save writes before its checks: base merged when given, then
// the keep steps.
config::Config toSave(const config::Config& stored, const config::Config& edited,
                      const std::optional<config::Config>& base);
// A duration in rough words: "less than a minute", "1 minute", "N minutes",
// "1 hour", "N hours" (under 48 h), "N days"; counts truncated.
std::string roughly(Duration d);
// What saving next over stored weakens at now, and the wait in rough words
// (no keep steps: next is the record as it would be written).
API::Weakening weakening(const config::Config& stored, const config::Config& next, Time now);
// Whether err (or a cause) is a refusal for want of rights.
bool isPermission(const Error& err);
// err wrapped as "writing settings needs administrator rights: <err>".
Error needsAdmin(const Error& err);
// Administrators in the token's groups, enabled or for deny only.
bool inAdministrators(const platform::Token& t);
// The signed-in account: the name after its last backslash, and whether
// its token holds Administrators.
AccountInfo thisAccount();
// The part of an account name after its last backslash.
std::string dropDomain(std::string_view account);

}  // namespace brisel::uiapi
