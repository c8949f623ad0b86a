// Acting on one blocked folder or file: opening it as itself (never what a
// link points at) with its identity, merging the deny entries of an
// audience into its access list, reading the list that is recorded before a
// block, putting a recorded list back on the very object it came from, and
// telling whether a list denies an audience.
// Thread safety: no state of its own; withRestorePrivilege changes the
// process's token for its duration, so restores run one at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/pathrules/pathrules.h"
#include "internal/platform/file_handle.h"
#include "internal/platform/security.h"

namespace brisel::pathblock {

// A restore that found another object at the recorded path.
inline constexpr ErrorKind ErrDifferentObject{"the blocked path now names a different object"};

// The identity text of an object: "{:08x}-{:08x}{:08x}" of the volume serial
// number and the high and low halves of the file index.
std::string identityText(const platform::HandleInfo& info);

// An object opened for reading and changing its access list.
struct Opened {
  platform::FileHandle Handle;
  std::string Identity;
};
// Opens a normalised Windows path as itself (a link is not followed) and
// refuses links, files with more than one name and objects whose final path
// Check refuses. Errors: "opening {:?} to change its access list (are you
// elevated, and do you own it?): <cause>" (or the refusal, when the object
// can be read but would be refused anyway), "reading what {:?} is: <cause>",
// "resolving where {:?} really is: <cause>", an ErrRefused.
[[nodiscard]] Result<Opened> openAsItself(const std::string& path, const pathrules::Machine& m);

// The refusals openAsItself would make (a link, a file of several names, an
// object that leads into a folder Check refuses), judged on a read-only
// open, so that a rule is refused before it is saved rather than when it is
// placed. A path that cannot be opened passes: the block says what it finds.
[[nodiscard]] Status CheckAsItself(const std::string& path, const pathrules::Machine& m);

// The identity of the object at a path and whether it is a link, without
// the checks; errors as the platform reports them.
struct Identity {
  std::string ID;
  bool Link = false;
};
[[nodiscard]] Result<Identity> identityOf(const std::string& path);

// The Windows path the handle resolves to now, without a "\\?\" prefix.
[[nodiscard]] Result<std::string> finalPath(const platform::FileHandle& h);

// The text trimmed and lower-cased; empty gives "users". Error: "unknown
// audience {:?}: want users or everyone".
[[nodiscard]] Result<std::string> ParseAudience(std::string_view text);
// Everyone for "everyone", Users for anything else.
[[nodiscard]] Result<platform::Sid> sidFor(std::string_view audience);
// The rights a block takes away: 0x1017F for everyone; for users also
// WRITE_DAC and WRITE_OWNER (0xD017F), so the block sticks.
uint32_t denyMask(std::string_view audience);

// Merges the deny entry of the audience (and, for users, an OWNER RIGHTS
// entry that leaves an owner only reading the list) into the object's
// list, both inherited by what lies below; earlier entries stay, the
// list's protection is kept.
[[nodiscard]] Status denyOn(platform::FileHandle& h, const std::string& path, std::string_view audience);

// The access list recorded before a block: the DACL part in SDDL text and
// whether it is protected from inheritance.
struct RecordedDacl {
  std::string SDDL;
  bool Protected = false;
};
// The DACL part of a descriptor, as it is recorded.
RecordedDacl recordedDacl(const platform::SecurityDescriptor& sd);
[[nodiscard]] Result<RecordedDacl> daclOf(const platform::FileHandle& h, const std::string& path);

// Puts the recorded list back, with the restore privilege, on the object at
// path when it is still the recorded one (ErrDifferentObject otherwise;
// nothing changes). A refusal of Check is returned unchanged.
[[nodiscard]] Status restoreDACL(const std::string& path, const std::string& identity, const std::string& sddl,
                                 bool is_protected, const pathrules::Machine& m);

// Whether the path's list holds a deny entry whose trustee is the
// audience's group (the trustee itself is compared, never the entry's text).
[[nodiscard]] Result<bool> DeniedTo(const std::string& path, std::string_view audience);
// Whether the object at a native path carries a block's own deny entry for
// the audience (its group and the very rights a block denies), explicit or
// inherited: an object found by its number alone may be another that took
// the number of a deleted one, which carries none.
[[nodiscard]] Result<bool> CarriesBlock(const std::string& native_path, std::string_view audience);

// Runs op with the restore privilege on, then puts the privilege back as it
// was before (another task may rely on it being on). A privilege that cannot
// be switched on is passed over; op runs all the same.
[[nodiscard]] Status withRestorePrivilege(const std::function<Status()>& op);

}  // namespace brisel::pathblock
