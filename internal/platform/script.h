// Scripting the simulated machine from tests: make a platform operation fail
// with a given Windows error code. The script is state of the machine (kept
// under the machine root), so it reaches child processes started by a test
// as well. A Win32 build has no script; tests that need one skip there.
// Thread safety: safe for concurrent use, also across processes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/duration.h"
#include "internal/base/error.h"
#include "internal/platform/desktop.h"
#include "internal/platform/netisolation.h"
#include "internal/platform/security.h"
#include "internal/platform/version.h"

namespace brisel::platform::script {

// Operation names that consult the script, with the path they name:
//   "KnownFolder"          (the folder's Windows text, e.g. "C:\ProgramData")
//   "CurrentAccount"       (no path)
//   "GetFileSecurity", "SetFileDacl", "SetFileOwner", "CreateFileExclusive",
//   "FileWrite"            (the native path given to the call; FileWrite: the
//                           path the file was created with)
//   "OpenFileHandle", "SetDaclByHandle", "SetOwnerByHandle", "DeleteByHandle"
//                          (the native path)
//   "MirrorMode"           (the real path of an entry whose mode the
//                           simulation is about to set after its list
//                           changed; a failure leaves that mode for later)
//   "RegOpenKey", "RegCreateKey", "RegDeleteKey" (the key path given)
//   "RegQueryValue", "RegSetValue" (the key's full name "\" value name)
//   "RegLoadKey", "RegUnLoadKey" (the mount name)
//   "GetAdaptersAddresses" (no path; 111 makes the table ask for more room)
//   "DnsFlushResolverCache", "RefreshPolicyEx" (no path; counted all the same)
//   "AdjustTokenPrivileges" (the privilege's name)
//   "OpenProcess", "TerminateProcess" (the process id in decimal)
//   "GetFileVersionInfo"   (the native path)
//   "CertOpenStore", "CertAddEncodedCertificateToStore",
//   "CertDeleteCertificateFromStore" (the store's name, e.g. "ROOT")
//   "WTSEnumerateSessions", "GetLastInputInfo", "CallNtPowerInformation" (no
//   path), "CreateProcessAsUser" (the program), "UIAutomationValue" (the
//   window handle in decimal), "CoCreateInstance" (the class, "CUIAutomation")
//   "LookupAccountSid" (the SID), "InternetSetOption" (no path; counted all
//   the same), "NetworkIsolationEnumAppContainers",
//   "NetworkIsolationGetAppContainerConfig",
//   "NetworkIsolationSetAppContainerConfig" (no path; the set is counted)
// Makes the next `times` calls of `op` whose path equals `path` (any path
// when empty) fail with `code`; times < 0 means every call from now on.
[[nodiscard]] Status FailWith(const std::string& op, uint32_t code,
                              const std::string& path = "", int times = 1);
// Makes the next call of `op` whose path equals `path` (any path when
// empty) end the calling process at once, as a kill would: no clean-up, no
// flush, nothing after it runs. The entry is used up first, so a restarted
// process goes past the same call. For proving that a crash at that moment
// loses nothing.
[[nodiscard]] Status CrashAt(const std::string& op, const std::string& path = "");
// Removes every scripted failure.
[[nodiscard]] Status ClearFailures();

// For implementations: consumes a matching scripted failure and returns its
// code, or 0 when none applies; a scripted crash ends the process here.
uint32_t TakeFailure(const std::string& op, const std::string& path);

// --- The machine's accounts: a signed-in account's hive is mounted under
// HKEY_USERS\<SID>; it lives in a file (a native path) that stays when the
// account signs out, to be loaded offline later. The current account is
// always signed in. Errors: 183 (already signed in), 2 (not signed in).
[[nodiscard]] Status SignIn(const Sid& account, const std::string& hive_file);
[[nodiscard]] Status SignOut(const Sid& account);

// --- The machine's adapters. A fresh machine has three: "Ethernet" (up,
// DNS servers from DHCP for both families), "Wi-Fi" (down) and "Loopback
// Pseudo-Interface 1" (type 24).
struct AdapterSetup {
  std::string guid;  // "{...}", the key of the record
  std::string name;  // friendly name
  std::string description;
  uint32_t index = 0;       // IPv4 interface index
  uint32_t ipv6_index = 0;  // IPv6 interface index
  uint64_t luid = 0;
  bool up = false;
  uint32_t type = 6;                         // IF_TYPE_*
  std::vector<std::string> unicast;          // address texts
  std::vector<std::string> dhcp_v4, dhcp_v6;  // servers from DHCP
  std::vector<std::string> static_v4, static_v6;  // the NameServer values, split
  friend bool operator==(const AdapterSetup&, const AdapterSetup&) = default;
};
// The adapters as set up now, in the table's order.
[[nodiscard]] Result<std::vector<AdapterSetup>> Adapters();
// Adds an adapter, or replaces the one with the same GUID (drift: what
// another program would change); its static servers go to the NameServer
// values.
[[nodiscard]] Status PutAdapter(const AdapterSetup& adapter);
// Removes an adapter by GUID (2 when there is none).
[[nodiscard]] Status RemoveAdapter(const std::string& guid);

// The port the machine's DNS client asks (DnsClientPort); 53 on a fresh machine.
[[nodiscard]] Status SetDnsClientPort(uint16_t port);

// --- The firewall behind netsh. The display language netsh answers in:
// "en-US" on a fresh machine, or "de-DE" (German labels and messages).
[[nodiscard]] Status SetDisplayLanguage(const std::string& tag);
// One firewall rule as stored: its "key=value" fields in the order the
// "add rule" command gave them (keys, dir and action lower-cased).
using FirewallRule = std::vector<std::string>;
// Every rule, Windows' own built-in ones included, in the order added.
[[nodiscard]] Result<std::vector<FirewallRule>> FirewallRules();

// --- Counters of requests the machine received.
[[nodiscard]] Result<int> DnsFlushCount();
[[nodiscard]] Result<int> PolicyRefreshCount();

// --- The version resource table: what GetFileVersionInfo reports for a
// native path; nullopt removes the entry (the file's own resource, if any,
// is read again).
[[nodiscard]] Status SetFileVersion(const std::string& native_path,
                                    const std::optional<FileVersionInfo>& info);

// --- Accounts besides the process's own. CreateAccount records the name
// LookupAccountSid gives ("BRISEL-SIM\<name>"), writes the account's
// profile list entry (ProfileImagePath, REG_EXPAND_SZ, the Windows text
// `profile`), creates the folder and an empty hive file in it, and returns
// that file's native path for SignIn. DeleteAccount forgets the name and
// removes the profile list entry; the folder stays.
[[nodiscard]] Result<std::string> CreateAccount(const Sid& account, const std::string& name,
                                                const std::string& profile);
[[nodiscard]] Status DeleteAccount(const Sid& account);
// Makes this process (and every process on this machine) run as LocalSystem,
// as the engine does as a service: its own hive is then S-1-5-18, which is
// no account of a person. Off on a fresh machine.
[[nodiscard]] Status RunAsLocalSystem(bool on);

// --- This process's identity. A test process runs as root, which is an
// elevated administrator; it may take on a person's account instead: a
// standard user (kStandardUser) or an administrator whose window is not
// elevated (kAdministrator, the group held for deny entries only). Then
// IsElevated is false, CurrentAccount is that person (RID 1001, the name
// given), and every access check of this process uses that token, so an
// administrator-only file is refused as on Windows. Children started
// normally inherit the identity; an elevated start ("runas") and
// kElevated drop it. Not for a process that is not root (its own account
// decides). Set it before starting threads: it lives in the environment.
enum class Identity { kElevated, kAdministrator, kStandardUser };
void SetIdentity(Identity who, const std::string& name = "");

// --- The shell's permission prompt ("runas", shell.h). Answers wait in a
// queue and each start takes one; an empty queue allows. kOutlive allows
// but holds the child stopped, so it outlives any wait (end it by its pid).
// Taking the focus: every prompt puts the consent window in front of the
// session (hwnd kConsentWindow).
enum class Consent { kAllow, kDecline, kOutlive };
inline constexpr uint64_t kConsentWindow = 0xC0;
[[nodiscard]] Status QueueConsent(Consent answer);
// One start through the shell, as asked, with the prompt's answer
// ("allow", "decline", "outlive") and the child's pid (0 when none ran).
struct ShellRecord {
  std::string verb, file, parameters, directory;
  uint64_t owner = 0;
  int show = 0;
  std::string answer;
  uint32_t pid = 0;
};
[[nodiscard]] Result<std::vector<ShellRecord>> ShellRuns();
// The window calls made in a session, in order: "BringWindowToTop <hwnd>",
// "SetForegroundWindow <hwnd>", "AttachThreadInput <attach 0|1>",
// "FlashWindowEx <hwnd> <flags>".
[[nodiscard]] Result<std::vector<std::string>> WindowCalls(uint32_t session);

// --- WinINet: how often InternetSetOption was called with an option.
[[nodiscard]] Result<int> InternetOptionCount(uint32_t option);

// --- App containers: adds one record to the enumeration's table (a record
// with an empty SID stands for a null one; an equal SID may repeat).
[[nodiscard]] Status AddAppContainer(const AppContainerRecord& record);
// How often the loopback exemption list was written.
[[nodiscard]] Result<int> LoopbackWriteCount();

// --- Signed-in sessions and their desktops. A fresh machine has session 0
// only. SignInSession adds a session (active, unlocked, input just now,
// nothing in front; 183 when it exists); the others give 2 for a session
// that is not signed in.
[[nodiscard]] Status SignInSession(uint32_t id, const std::string& user);
[[nodiscard]] Status SignOutSession(uint32_t id);
// The connect state (kWTSActive, kWTSDisconnected...).
[[nodiscard]] Status SetSessionState(uint32_t id, uint32_t state);
[[nodiscard]] Status SetSessionLocked(uint32_t id, bool locked);
// The last keyboard or mouse input was `idle` ago.
[[nodiscard]] Status SetIdle(uint32_t id, Duration idle);
// Whether a program (a playing video) holds the display on.
[[nodiscard]] Status SetDisplayRequired(uint32_t id, bool on);
// Every address-bar read in the session takes this long (a hanging UI).
[[nodiscard]] Status SetAddressBarDelay(uint32_t id, Duration d);
// Setting up UI Automation in the session takes this long (a slow start).
[[nodiscard]] Status SetAutomationStartDelay(uint32_t id, Duration d);
// One window of a session's desktop; a browser's has its address-bar text.
struct Window {
  uint64_t hwnd = 0;
  uint32_t pid = 0;
  std::string title;
  std::optional<std::string> address_bar;
};
// Puts the window in front (hwnd 0: nothing in front).
[[nodiscard]] Status SetForeground(uint32_t id, const Window& w);
// The keys injected in a session, each with the window that was in front.
struct SentKey {
  uint64_t hwnd = 0;
  KeyInput key;
  friend bool operator==(const SentKey&, const SentKey&) = default;
};
[[nodiscard]] Result<std::vector<SentKey>> KeysSent(uint32_t id);

}  // namespace brisel::platform::script
