// Known folders, the environment the system reads, and the one boundary
// where Windows path text meets the paths this build opens. The system keeps
// Windows text wherever it shows or stores a path ("C:\ProgramData\Brisel");
// it opens files through the "native" path that this build's file functions
// take. On Windows the two are the same text; in the simulation the native
// path lies under the machine root (C:\ProgramData is <root>/ProgramData).
// Thread safety: safe for concurrent use.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace brisel::platform {

// The folders the system asks Windows for.
enum class KnownFolder {
  kProgramData,     // C:\ProgramData
  kRoamingAppData,  // C:\Users\<name>\AppData\Roaming (current user)
  kLocalAppData,    // C:\Users\<name>\AppData\Local (current user)
  kDesktop,         // C:\Users\<name>\Desktop (current user)
  kTemp,            // C:\Users\<name>\AppData\Local\Temp (GetTempPath)
  kSystem,          // C:\Windows\System32
  kWindows,         // C:\Windows
  kProgramFiles,    // C:\Program Files
  kProfile,         // C:\Users\<name>
  kPublic,          // C:\Users\Public
};

// The folder as Windows text, without a trailing separator
// ("C:\ProgramData"). Errors carry a WinError (e.g. 2 when the folder is
// unknown to this machine).
[[nodiscard]] Result<std::string> KnownFolderText(KnownFolder folder);

// The folder as a native path that this build's file functions open. In the
// simulation it lies under the machine root and is created when missing (a
// known folder always exists on Windows), unless a link on the way leads
// outside the machine (CheckInsideMachine's refusal). This is what callers
// join file names to. Errors carry a WinError.
[[nodiscard]] Result<std::string> KnownFolderPath(KnownFolder folder);

// The known folder's folder of the given name ("Brisel"), as a native path,
// refused as CheckInsideMachine refuses it; not created.
[[nodiscard]] Result<std::string> KnownFolderPath(KnownFolder folder, std::string_view below);

// Refuses a native path under the machine root whose real place lies
// outside it, through a link (or a link that leads nowhere) on the way:
// whatever is written there would change the real file system. Paths that
// lie outside the machine root by their text (Z:\, a path the person
// named) are not judged. The error (WinError 19) names the path as Windows
// text, where it leads and the machine root.
[[nodiscard]] Status CheckInsideMachine(const std::string& native_path);

// Windows path text to a native path. "C:\ProgramData\Brisel" becomes
// <root>/ProgramData/Brisel; "\x" is read on drive C:; other drives map to
// <root>/Drives/<letter>, Z: maps to the real file system root (as Wine
// does). Letter case is matched against existing entries (Windows paths are
// case-insensitive). A relative path keeps being relative, with "\" turned
// into "/". UNC paths are refused with 53 (network path not found) and an
// empty text with 3.
[[nodiscard]] Result<std::string> ToNativePath(std::string_view windows_path);

// The path to open for a path that may be either form: Windows text (it
// holds a "\" or starts with a drive letter) goes through ToNativePath, any
// other text is taken as native already. Empty when the text cannot be
// translated. Readers of what the system reports (a process's image path)
// use this before they open the file.
std::string OpenablePath(std::string_view path);

// A native path back to Windows text: under the machine root it reads
// "C:\...", under <root>/Drives/<letter> "<LETTER>:\...", any other absolute
// path "Z:\..." (so it still means something to a person). A relative path
// gets its "/" turned into "\". Never fails.
std::string ToWindowsPath(std::string_view native_path);

// One environment variable of the machine as Windows would give it to this
// process: SystemRoot, windir, ProgramData, ProgramFiles, ProgramW6432,
// CommonProgramFiles, USERPROFILE, PUBLIC, SystemDrive, LOCALAPPDATA,
// APPDATA, TEMP, TMP, USERNAME, COMPUTERNAME. Names are matched without
// regard to case; nullopt when the variable is not set. Values are Windows
// text (translate with ToNativePath before opening).
std::optional<std::string> Getenv(std::string_view name);

// The user name of this process's account ("alice"; "Administrator" when the
// simulated process runs as root).
std::string CurrentUserName();

}  // namespace brisel::platform
