// The simulation's model of file descriptors (internal to the platform
// package): the identity of a file, the store entry kept for it, the
// descriptor it really has (its own entries, what it inherits, or what its
// POSIX mode stands for) and the POSIX mode that mirrors a descriptor.
// Thread safety: functions over a loaded store, and the changes of one
// object's mode or owner; safe for concurrent use (the store's callers hold
// its lock).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/platform/security.h"
#include "internal/platform/sim_store.h"

namespace brisel::platform::sim {

// The store of explicit descriptors: {"objects": {"<dev>:<ino>": {"path",
// "btime", "sd"}}}. The key and birth time name the file itself, so an
// entry follows a rename and never passes to a new file that reuses an
// inode number.
const SimStore& DescriptorStore();

// One file as the model sees it.
struct Object {
  std::string path;   // the real path (links resolved)
  std::string key;    // "<dev>:<ino>"
  std::string btime;  // birth time "<sec>.<nsec>", empty when unknown
  bool dir = false;
  bool link = false;        // a symbolic link, examined as itself
  bool mount_root = false;  // the root of a mount: what it shows lives elsewhere
  uint64_t mount = 0;       // the mount it lies on; 0 when unknown
  uint32_t names = 1;       // its link count
  uid_t uid = 0;
  mode_t mode = 0;  // the permission bits, set-id and sticky included
};

// Examines the file at a real path (following a final link when `follow`).
// Errors carry a WinError.
[[nodiscard]] Result<Object> Examine(const std::string& path, bool follow = true);
// Examines an open file.
[[nodiscard]] Result<Object> ExamineFd(int fd, const std::string& path);
// The real path of an existing object: links resolved, absolute.
[[nodiscard]] Result<std::string> RealPath(const std::string& path);
// Whether statx's answer is the root of a mount: a mount point, which
// Windows would show as a reparse point (a bind mount of a folder of the
// same volume is one too, so the volume does not tell).
bool MountRoot(const struct statx& sx);

// The explicit descriptor stored for the object, if any and still its own.
[[nodiscard]] Result<std::optional<SecurityDescriptor>> StoredDescriptor(const Json& store, const Object& o);
// Records the explicit descriptor of an object in the loaded store.
void PutDescriptor(Json& store, const Object& o, const SecurityDescriptor& explicit_sd);

// What an object without a descriptor of its own had while nothing above
// it had one either (the list its mode stood for), kept from the moment its
// folder got a list of its own. On Windows every object keeps its own list
// when its folder's changes; here it is what the object has again whenever
// its folder passes nothing down. Empty when none is kept.
[[nodiscard]] std::optional<Acl> KeptList(const Json& store, const Object& o);
// Keeps that list for everything below the folder that has no list of its
// own, before the folder gets its first; what already has one, and what lies
// below it, is passed over.
void KeepListsBelow(Json& store, const std::string& dir);
// Keeps the object's own list and mode that way, before it gets its first
// list (nothing when one is kept already).
void KeepOwnList(Json& store, const Object& o);
// The access list of a resolved descriptor as the text modes are kept
// under.
std::string ListText(const SecurityDescriptor& sd);
// The mode an object gets when its list changes from `before` (while it had
// `mode`) to `after`. Going back to a list it had earlier gives back the
// mode it had then, every bit (execute, group, set-id) included, and forgets
// what was kept after it; any other change keeps the present list and mode
// for its own way back and gives MirrorMode. So the mode given back is the
// one the object had when the change was made, however often it is made;
// but a list that shuts the object to everyone (MirrorMode gives no rwx bit)
// is never given rwx bits from the way back. Back to its kept list with no
// way back that leads there (it was made while its folder passed another
// list down), an object gets the mode kept with that list, every bit.
// An unchanged list keeps the object's own mode, and gives MirrorMode to
// one that has a way back (its mode came from a list).
mode_t ModeAfter(Json& store, const Object& o, const std::string& before, mode_t mode,
                 const SecurityDescriptor& after);

// Refuses a change to a name outside the machine root: WinError 19 and a
// message naming the real path and the root. Every function of the
// simulation that changes an existing file (list, owner, mode, delete) asks
// this first, so no caller can reach past the root. (A new file it creates
// with a list is its caller's own, and changes nothing that was there.)
[[nodiscard]] Status RefuseOutsideMachine(const std::string& path);
// Why a change to the object itself (its list, owner or mode) could reach
// past the root although its name lies inside: it is a link (the change
// would land on what it points at), a file of several names (another may
// lie outside), or a mount or something on one (what it shows lives
// elsewhere). Empty when there is no such reason.
std::string ForeignReason(const Object& o);
// RefuseOutsideMachine of its path, then ForeignReason, as WinError 19.
[[nodiscard]] Status RefuseForeign(const Object& o);
// Sets the permission bits or the POSIX owner of the examined object
// itself: opened without following a link, and only while its name still
// leads to that object and RefuseForeign passes.
[[nodiscard]] Status SetModeOf(const Object& o, mode_t mode);
[[nodiscard]] Status SetUidOf(const Object& o, uid_t uid);
// Visits what lies below a folder as the descriptors see it: links, files
// of several names and mounts (and what lies on them) are never visited,
// since a change made there could reach past the root; each is named in a
// warning when `warn` is set. `visit` answers whether to go below a folder.
void WalkBelow(const std::string& dir, bool warn, const std::function<bool(const Object&)>& visit);

// The owner a file has by its POSIX owner: Administrators for root, else the
// local account of the uid.
Sid OwnerOfUid(uid_t uid);
// The uid that stands for an owner SID, or nullopt when none does.
std::optional<uid_t> UidOfOwner(const Sid& owner);

// The descriptor the object really has, with the entries it inherits.
// `managed` tells whether it came from the store (its own entry or an
// ancestor's) rather than from its POSIX mode.
struct Resolved {
  SecurityDescriptor sd;
  bool managed = false;
};
[[nodiscard]] Result<Resolved> Resolve(const Json& store, const Object& o);

// The POSIX mode that mirrors a descriptor: the owner's bits are what the
// file's POSIX owner holds, the group and other bits what a standard user
// holds (read data r, write data w, execute x; for a file x only when it
// had an execute bit before).
mode_t MirrorMode(const SecurityDescriptor& sd, const Object& o);

// The descriptor the object has now (stored, inherited or from its mode).
[[nodiscard]] Result<SecurityDescriptor> DescriptorOf(const Object& o);
// Replaces the object's own access list (inherited entries given are
// dropped unless the list is protected) and mirrors it onto the modes, of
// what a folder passes it to too. Rights are the caller's to check.
[[nodiscard]] Status ReplaceDacl(const Object& o, const Acl& dacl, bool is_protected);
// Sets the object's owner (and its POSIX owner, when elevated). Rights are
// the caller's to check.
[[nodiscard]] Status ReplaceOwner(Object o, const Sid& owner);

}  // namespace brisel::platform::sim
