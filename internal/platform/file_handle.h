// Files and folders opened as themselves, for work that must act on the very
// object it examined: open without following a link (open-reparse-point,
// backup semantics so folders open too), read its identity and kind, its
// final path and descriptor, then change its access list or owner or delete
// it through the same handle. Paths are native paths (folders.h).
// On Linux a handle is an O_PATH|O_NOFOLLOW descriptor; identity is fstat's.
// A mount point opened as itself is a reparse point, as on Windows, told by
// its mount (the root of a mount, bind mounts of the same volume too), not
// by its volume; deleting it takes the mount away, never what it shows.
// Thread safety: safe for concurrent use; a FileHandle is owned by one thread
// at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "internal/base/error.h"
#include "internal/base/file.h"
#include "internal/platform/security.h"

namespace brisel::platform {

// CreateFile flags of OpenFileHandle.
namespace open_flags {
inline constexpr uint32_t kBackupSemantics = 0x02000000;   // folders open; privileges may override the list
inline constexpr uint32_t kOpenReparsePoint = 0x00200000;  // a link is opened as itself
}  // namespace open_flags

// File attributes (FILE_ATTRIBUTE_*).
namespace file_attributes {
inline constexpr uint32_t kReadOnly = 0x0001;
inline constexpr uint32_t kDirectory = 0x0010;
inline constexpr uint32_t kNormal = 0x0080;
inline constexpr uint32_t kReparsePoint = 0x0400;
}  // namespace file_attributes

// GetFileInformationByHandle's answer.
struct HandleInfo {
  uint32_t attributes = 0;
  uint64_t volume = 0;  // volume serial number
  uint64_t index = 0;   // file index (both halves)
  uint32_t links = 0;   // hard link count
  bool Directory() const { return (attributes & file_attributes::kDirectory) != 0; }
  bool ReparsePoint() const { return (attributes & file_attributes::kReparsePoint) != 0; }
  // Whether two answers name the same object.
  bool SameObject(const HandleInfo& o) const { return volume == o.volume && index == o.index; }
};

// An open file or folder; the destructor closes it.
class FileHandle {
 public:
  FileHandle() = default;
  // as_itself: opened with kOpenReparsePoint, so a mount point is one.
  FileHandle(UniqueFd fd, uint32_t granted, bool as_itself = false)
      : fd_(std::move(fd)), granted_(granted), as_itself_(as_itself) {}

  bool IsOpen() const { return fd_.get() >= 0; }
  // Identity, kind and link count. Errors carry a WinError.
  [[nodiscard]] Result<HandleInfo> Information() const;
  // The object's path now, links resolved (GetFinalPathNameByHandle), as a
  // native path; it follows a rename.
  [[nodiscard]] Result<std::string> FinalPath() const;
  // Owner and access list (needs READ_CONTROL; 5 otherwise).
  [[nodiscard]] Result<SecurityDescriptor> GetSecurity() const;
  // Replaces the access list with the protected or unprotected flag
  // (SetSecurityInfo; needs WRITE_DAC). As SetFileDacl in file_security.h.
  // The simulation keeps no descriptor of a link itself: 50 for a link.
  [[nodiscard]] Status SetDacl(const Acl& dacl, bool is_protected);
  // Sets the owner (SetSecurityInfo; needs WRITE_OWNER; 50 for a link here).
  [[nodiscard]] Status SetOwner(const Sid& owner);
  // Deletes the object by its disposition (needs DELETE): a link goes, its
  // target stays (a mount point goes, what was mounted there stays); a
  // folder must be empty (145). 5 when the name it was
  // opened by now names another object.
  [[nodiscard]] Status Delete();

 private:
  UniqueFd fd_;
  uint32_t granted_ = 0;
  bool as_itself_ = false;
};

// Opens an existing object with the access asked (READ_CONTROL, WRITE_DAC,
// WRITE_OWNER, DELETE, FILE_READ_ATTRIBUTES...) and open_flags. Without
// kOpenReparsePoint a final link is followed. The access is checked against
// the object's descriptor for this process's token; with kBackupSemantics
// an elevated process whose SeBackupPrivilege (reading) or
// SeRestorePrivilege (writing, WRITE_DAC, WRITE_OWNER, DELETE) is on gets
// those rights whatever the list denies. Errors carry a WinError: 2 or 3
// when missing, 5 when refused.
[[nodiscard]] Result<FileHandle> OpenFileHandle(const std::string& path, uint32_t access, uint32_t flags);

// Where the object of this identity lives now, whatever it is called
// (OpenFileById, then its final path): the volume serial number (its low
// 32 bits, as Windows gives it) and the file index. nullopt when no object
// on the machine has that identity. The simulation looks through its
// machine root, without following links. Errors carry a WinError.
[[nodiscard]] Result<std::optional<std::string>> FindFileById(uint32_t volume, uint64_t index);

}  // namespace brisel::platform
