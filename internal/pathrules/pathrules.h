// Path blocking vocabulary: a rule names one folder or file to deny by access
// list, Normalize gives every path its one written form, and Check decides
// which paths may never be blocked (the Windows folder, Brisel's own folders,
// program and profile roots, the per-account AppData state, links).
// Pure: the machine comes in as a Machine value (internal/pathblock/machine.h
// reads the real one), and the deny entries are applied by pathblock. The
// package shares pathblock's namespace.
// Thread safety: pure functions; Check asks only the Machine it is given;
// safe for concurrent use.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json.h"

namespace brisel::pathrules {

inline constexpr std::string_view kAudienceUsers = "users";
inline constexpr std::string_view kAudienceEveryone = "everyone";

// One folder or file block, stored in the settings' paths.rules.
struct Rule {
  std::string Path{};      // "path", always written
  std::string Audience{};  // "audience", left out when empty: "users" or "everyone"
  std::string Label{};     // "label", left out when empty

  // The audience, or "users" when it is empty.
  std::string Who() const;
  // The label, or the path when the label is empty.
  std::string Name() const;

  bool operator==(const Rule&) const = default;
};

// The rule's JSON object in field order, empty audience and label left out.
Json ToJSON(const Rule& r);
// Reads a JSON object over *r: keys present replace the field, null and
// unknown keys are ignored; a value of the wrong type fails naming the key.
[[nodiscard]] Status FromJSON(const Json& j, Rule* r);

// The normal form of a Windows path: double quotes stripped from both ends,
// then white space; empty stays empty; "/" read as "\"; a bare drive "D:"
// becomes "D:\"; then cleaned lexically (repeated separators collapsed, "."
// dropped, ".." removes the element before it, no trailing separator except
// after a drive root). Never fails.
std::string Normalize(std::string_view path);

// Whether b is not empty and the normal forms of a and b are equal without
// regard to letter case (Unicode simple case folding).
bool eq(std::string_view a, std::string_view b);
// Whether folder is not empty and path is the folder or lies under it
// (compared case-insensitively on the normal forms).
bool within(std::string_view path, std::string_view folder);
// Whether the path is a drive root such as "C:\" (three characters, a colon
// second and a backslash third).
bool isRoot(std::string_view path);
// Whether the path is absolute in the Windows sense: "X:\..." or a path that
// begins with two separators (network or device path).
bool isAbs(std::string_view path);

// A path that may never be blocked. Carried as the detail of the Error Check
// returns; find it with As<ErrRefused>(err).
struct ErrRefused {
  std::string Path{};    // as the caller gave it, not normalised
  std::string Reason{};  // for people
  // "refusing to block {:?}: {}" (the quoted path, the reason)
  std::string Message() const;
  // An Error with Message() as text, of kind KindRefused, carrying this record.
  Error ToError() const;
};
inline constexpr ErrorKind KindRefused{"refusing to block a path"};

// What Check needs of the machine. Tests build one by hand;
// CurrentMachine (internal/pathblock/machine.h) describes the machine this
// process runs on.
struct Machine {
  // The value of a Windows environment variable ("SystemRoot", "ProgramData",
  // ...), empty when it is not set.
  std::function<std::string(std::string_view name)> Getenv{};
  // The folder of the running program, as a Windows path.
  std::string ProgramDir{};
  // Whether a Windows path exists (links followed).
  std::function<bool(const std::string& path)> Exists{};
  // Why this machine may not change the access list of an existing Windows
  // path at all, for people; empty when it may (or when not set).
  std::function<std::string(const std::string& path)> Unchangeable{};
  // Why the machine's folders are not known; when set, Check refuses every
  // path rather than guess which ones are safe.
  std::string Unavailable{};
};

// The refused trees: SystemRoot, windir, the program's folder and
// ProgramData\Brisel, normalised, unset ones skipped, in that order.
std::vector<std::string> refusedPrefixes(const Machine& m);
// The refused folders: ProgramFiles, ProgramW6432, CommonProgramFiles,
// ProgramData, USERPROFILE, PUBLIC, ProgramFiles + " (x86)",
// SystemDrive + "\Users", normalised, unset ones skipped, in that order.
std::vector<std::string> refusedExact(const Machine& m);
// Whether the path is a folder directly inside SystemDrive\Users.
bool isProfileRoot(std::string_view path, const Machine& m);
// The protected AppData folder of a profile that the path is or lies in
// (normalised), or empty when there is none.
std::string refusedProfileSubdir(std::string_view path, const Machine& m);

// The refused trees, then the refused folders, without empty entries and
// repeats (compared lower-cased), in that order.
std::vector<std::string> RefusedDirs(const Machine& m);

// No error when the path may be blocked. Otherwise "no path given" for an
// empty path, or an ErrRefused (kind KindRefused) with the first reason of:
// not a full path, a drive root, inside a refused tree, a refused folder
// itself, a whole user profile, a protected AppData folder, a path that
// does not exist, or one the machine may not change (Machine::Unchangeable).
[[nodiscard]] Status Check(std::string_view path, const Machine& m);

}  // namespace brisel::pathrules
