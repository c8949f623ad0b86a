// Protective access lists for Brisel's own files: the protective list
// (administrators and SYSTEM may do anything, Users may read and run), the
// private list (administrators and SYSTEM only) and the secret list (also
// the running account) that WriteSecret creates files with; and the two
// facts read back, whether a file is private and whether ordinary users may
// write a path. Paths are native paths (platform/folders.h).
// Thread safety: stateless; safe for concurrent use.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/platform/security.h"

namespace brisel::guard {

// What Inspect found out about a path.
struct AccessReport {
  std::string Path;           // the path given
  bool Exists = false;
  bool UsersCanWrite = false;  // a standard user holds a write right
  bool Inherited = false;      // the list is not protected: it takes entries from its folder
};

// Replaces the list of an existing file with the protective list, protected
// and without inheritance. Errors: "protecting {:?}: <cause>" (missing path),
// "looking up the ... SID: <cause>", "building the access list: <cause>",
// "applying the access list to {:?}: <cause>". Needs administrator rights or
// ownership.
[[nodiscard]] Status Protect(const std::string& path);
// Protect for a record an elevated process writes (and later trusts), so
// standard users cannot change it; none for any other process.
std::function<Status(const std::string&)> ProtectWhenElevated();

// The protective list on a folder, passed on to everything below it (object and
// container inheritance). Errors: "protecting {:?}: <cause>", "protecting {:?}:
// not a directory", "applying the access list to {:?} (are you elevated?):
// <cause>".
[[nodiscard]] Status ProtectDir(const std::string& path);

// The private list (administrators and SYSTEM only). Errors: "making {:?}
// private: <cause>", "applying the access list to {:?} (are you elevated?):
// <cause>".
[[nodiscard]] Status MakePrivate(const std::string& path);

// Whether ordinary users are kept from reading the file: false for a path that
// does not exist, a null or defaulted list, or a list through which a standard
// user (by any group such a user holds) may read data. Errors: "looking up the
// Users SID: <cause>", "reading the access list of {:?}: <cause>", "reading the
// DACL of {:?}: <cause>".
[[nodiscard]] Result<bool> IsPrivate(const std::string& path);

// Creates a file that must not exist yet with the secret list and writes the
// bytes: created exclusively (never through a link, never over an existing
// file), flushed, closed; on any failure after creation the file is removed.
// Errors: "looking up the ... SID: <cause>", "building the security descriptor:
// <cause>", "creating {:?}: <cause>", "writing {:?}: <cause>".
[[nodiscard]] Status WriteSecret(const std::string& path, std::string_view data);

// Replaces `path` whole with a secret file through WriteFileAtomic: the
// temporary is made owner-only and given the secret list before the rename, so
// the file at `path` is never readable by others. Errors: "looking up the ...
// SID: <cause>", "writing {:?}: <cause>" (also "writing {:?}: applying the
// secret access list: <cause>").
[[nodiscard]] Status ReplaceSecret(const std::string& path, std::string_view data);
// The secret list put on a complete temporary before it is renamed into
// place: the hook a secret record's owner-only write runs (ReplaceSecret's).
// Errors: "looking up the ... SID: <cause>", "applying the secret access
// list: <cause>".
[[nodiscard]] Status ProtectSecret(const std::string& temp_path);

// The access report of a path. A path that does not exist (or cannot be
// examined) gives a report with only Path set and no error. A null or defaulted
// list counts as writable and inheriting. UsersCanWrite counts the rights that
// reach a standard user through any group such a user holds (Users, Everyone,
// Authenticated Users, INTERACTIVE), deny entries taken in order. Errors:
// "reading the access list of {:?}: <cause>", "reading the DACL of {:?}:
// <cause>", "looking up the Users SID: <cause>"; the error carries the partial
// report as its detail (As<AccessReport>), with Exists set.
[[nodiscard]] Result<AccessReport> Inspect(const std::string& path);

// The list of a hand-off file, which the interface writes for an elevated
// run of the engine (a settings request, a password): administrators and
// SYSTEM may do anything, and the file's owner (the person who wrote it)
// may only delete it. Owning it grants nothing more (OWNER RIGHTS), so once
// the creating handle has written the content, nobody but administrators and
// SYSTEM can read it, and not even its writer can change it.
inline constexpr std::string_view kHandOffSddl = "D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x110000;;;OW)";
// Whether a descriptor read back carries exactly that list, protected.
bool IsHandOffList(const platform::SecurityDescriptor& sd);

// The protective list: administrators and SYSTEM anything, Users read and
// run, OWNER RIGHTS nothing (owning the file grants no implicit right),
// each entry with the inheritance flags given. Errors: "looking up the ...
// SID: <cause>".
[[nodiscard]] Result<platform::Acl> ProtectiveList(uint8_t flags);

// A well-known SID, failing with "looking up the <name> SID: <cause>".
[[nodiscard]] Result<platform::Sid> LookUpSid(platform::WellKnown which, std::string_view name);

}  // namespace brisel::guard
